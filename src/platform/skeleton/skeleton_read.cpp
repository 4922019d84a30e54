// Reading atlases and skeleton JSON into the runtime's data.
#include "platform/skeleton/skeleton.h"

#include <json-c/json.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include "foundation/maths.h"

namespace skel {

namespace {
// Turns atlas text and skeleton JSON into in-memory objects, going through the hooks held here for
// file reading and for page textures, so the hooks have to be installed before the loaders are
// called. Atlas text is read line by line into pages and regions, and region coordinates are
// worked out once the page size is settled. Skeleton JSON is parsed to a tree, which Reader walks
// in order of dependence: bones, IK, events, slots, skins, then animations, each looking up names
// in what was read before it. Region and mesh attachments keep plain pointers into the atlas, so
// the atlas must outlive the skeleton data. A failed load returns null with a message, and the
// half-built object is freed.
Hooks g_hooks;

// The result is a view into the caller's buffer, so it must not outlive that text. Dropping '\r'
// lets files with Windows line ends read like the others.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Up to 4 comma-separated values after "key:".
int SplitValues(std::string_view value, std::string out[4]) {
    int n = 0;
    while (n < 4) {
        size_t comma = value.find(',');
        out[n++] = std::string(Trim(value.substr(0, comma)));
        // This test has to come before the prefix is removed, as npos + 1 wraps to 0 and the same
        // text would be read again.
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return n;
}

// Beyond the int range a number saturates, as strtol does for long.
int ToInt(const std::string& s) { return ClampToInt(double(std::strtol(s.c_str(), nullptr, 10))); }
} // namespace

// Replaces the whole set. Atlases look the hooks up when they need them, so an atlas created under
// one set is disposed of through whichever set is installed when it is destroyed.
void SetHooks(const Hooks& hooks) { g_hooks = hooks; }
const Hooks& InstalledHooks() { return g_hooks; }

// Each page is handed to the dispose hook while the page object still exists; the pages and
// regions themselves are freed afterwards by their unique_ptrs. This holds for pages from
// AtlasSingle too, whose texture was passed in by the caller.
Atlas::~Atlas() {
    if (g_hooks.disposePageTexture)
        for (auto& p : pages) g_hooks.disposePageTexture(p.get());
}

// Linear search, so with duplicate names the first region in file order wins. The atlas keeps
// ownership of the result.
AtlasRegion* Atlas::FindRegion(const std::string& name) const {
    for (auto& r : regions)
        if (r->name == name) return r.get();
    return nullptr;
}

// A small state machine over lines. A line without a colon is a name: of a page at the start or
// after a blank line, of a region otherwise. A line with a colon belongs to the open region, or to
// the page header when no region is open. The caller owns the returned atlas; on failure the
// result is null and *why, if given, holds the reason.
Atlas* AtlasFromText(const char* text, int length, const char* dir, std::string* why) {
    auto atlas = std::make_unique<Atlas>();
    // Null text or a length of zero or less becomes an empty view, which ends in the "atlas has no
    // page" failure below.
    std::string_view all(text ? text : "", text && length > 0 ? size_t(length) : 0);
    AtlasPage* page = nullptr;
    AtlasRegion* region = nullptr;
    // True at the start and after a blank line: the next name opens a page instead of a region.
    bool expectPage = true;
    // Derives the texture coordinates once all values of a region are known, since its lines may
    // come in varying order. It does nothing without an open region, so it can be called at each
    // boundary.
    auto finishRegion = [&]() {
        if (!region || !page) return;
        // A page whose size is still unknown divides by 1, which avoids a division by zero and
        // leaves the coordinates in pixels.
        float pw = page->width > 0 ? float(page->width) : 1.0f, ph = page->height > 0 ? float(page->height) : 1.0f;
        // Sums of two sizes from the file in floating point: in int they may overflow.
        float x = float(region->x), y = float(region->y), w = float(region->width), h = float(region->height);
        region->u = x / pw;
        region->v = y / ph;
        // A rotated region lies on its side in the page, so its height runs along x. With a
        // 256x128 page, xy 10,20 and size 30,40, the unrotated u2 is 40/256 and v2 is 60/128;
        // rotated they are 50/256 and 50/128.
        region->u2 = (x + (region->rotate ? h : w)) / pw;
        region->v2 = (y + (region->rotate ? w : h)) / ph;
        // Without an "orig" line the region counts as untrimmed, its original size being its
        // packed size.
        if (region->originalWidth == 0) region->originalWidth = region->width;
        if (region->originalHeight == 0) region->originalHeight = region->height;
    };
    // Creates the texture of the current page. The hook receives the page itself and may change
    // its size, so the size from the file is saved first and put back if the hook leaves zero or
    // less.
    auto finishPage = [&]() {
        if (page && g_hooks.createPageTexture) {
            // The directory and the page name are joined as they are, so dir must already end in a
            // separator, as it does when AtlasFromFile passes it.
            std::string path = std::string(dir ? dir : "") + page->name;
            int w = page->width, h = page->height;
            g_hooks.createPageTexture(page, path.c_str());
            // Regions use the size written in the atlas when the texture reports none.
            if (page->width <= 0) page->width = w;
            if (page->height <= 0) page->height = h;
        }
    };
    // Pages are created when their header ends (the first region), since the size is in the header.
    bool pageOpen = false;
    while (!all.empty()) {
        size_t nl = all.find('\n');
        std::string_view line = all.substr(0, nl);
        // The last line may lack a newline; then the rest of the text is consumed, which ends the
        // loop.
        all.remove_prefix(nl == std::string_view::npos ? all.size() : nl + 1);
        std::string_view t = Trim(line);
        if (t.empty()) {
            // A blank line ends the region, and the coordinates must be computed before the
            // pointer is dropped.
            finishRegion();
            region = nullptr;
            expectPage = true;
            continue;
        }
        size_t colon = t.find(':');
        if (colon == std::string_view::npos) {
            // This has to run before page and region are reassigned, because the finished region
            // is divided by the size of its own page.
            finishRegion();
            if (expectPage) {
                // The previous page is still open here if it had no regions; its texture is
                // created now, before page points at the new one.
                if (pageOpen) finishPage();
                atlas->pages.push_back(std::make_unique<AtlasPage>());
                page = atlas->pages.back().get();
                page->name = std::string(t);
                region = nullptr;
                expectPage = false;
                pageOpen = true;
            } else {
                if (pageOpen) {
                    // The first region closes the header. Creating the texture here, before
                    // finishRegion runs for that region, means its coordinates use the final page
                    // size.
                    finishPage();
                    pageOpen = false;
                }
                atlas->regions.push_back(std::make_unique<AtlasRegion>());
                region = atlas->regions.back().get();
                region->name = std::string(t);
                // A plain pointer, which stays valid as the vector grows because the pages are
                // held by unique_ptr.
                region->page = page;
            }
            continue;
        }
        std::string key(Trim(t.substr(0, colon)));
        std::string v[4];
        int n = SplitValues(t.substr(colon + 1), v);
        // Page is null just until the first page name, so the atlas abandoned here has no pages
        // and no texture to dispose of.
        if (!page) {
            if (why) *why = "atlas value before any page";
            return nullptr;
        }
        // With no region open, the values describe the page. A "size" line here is the page size,
        // while the same key after a region name is the region's packed size.
        if (!region) {
            if (key == "size" && n >= 2) {
                page->width = ToInt(v[0]);
                page->height = ToInt(v[1]);
            }
            continue; // format, filter, repeat do not change how we draw
        }
        // Both spellings "true" and "90" turn rotation on; other text, "false" among it, turns it
        // off.
        if (key == "rotate") region->rotate = v[0] == "true" || v[0] == "90";
        else if (key == "xy" && n >= 2) region->x = ToInt(v[0]), region->y = ToInt(v[1]);
        else if (key == "size" && n >= 2) region->width = ToInt(v[0]), region->height = ToInt(v[1]);
        else if (key == "orig" && n >= 2) region->originalWidth = ToInt(v[0]), region->originalHeight = ToInt(v[1]);
        else if (key == "offset" && n >= 2) region->offsetX = float(ToInt(v[0])), region->offsetY = float(ToInt(v[1]));
    }
    // The end of the text closes the last region and page just as a blank line or a new name
    // would. A page with no regions gets its texture here.
    finishRegion();
    if (pageOpen) finishPage();
    if (atlas->pages.empty()) {
        if (why) *why = "atlas has no page";
        return nullptr;
    }
    return atlas.release();
}

// Reads the text through the readFile hook and resolves page images against the directory of the
// atlas file. A null path, a missing hook and a failed read are reported alike.
Atlas* AtlasFromFile(const char* path, std::string* why) {
    std::string text;
    if (!path || !g_hooks.readFile || !g_hooks.readFile(path, &text)) {
        if (why) *why = std::string("Unable to read atlas file: ") + (path ? path : "");
        return nullptr;
    }
    std::string p(path);
    size_t sep = p.find_last_of("/\\");
    // The separator is kept: "a/b/hero.atlas" gives "a/b/", and a bare file name gives an empty
    // directory.
    std::string dir = sep == std::string::npos ? "" : p.substr(0, sep + 1);
    return AtlasFromText(text.c_str(), int(text.size()), dir.c_str(), why);
}

// Builds an atlas of one page and one region around an existing texture, without the create hook.
// The coordinates are taken as given instead of being derived from the page size, and the region
// counts as untrimmed and unrotated unless its defaults say otherwise.
Atlas* AtlasSingle(const std::string& pageName, int64_t texture, int pageWidth, int pageHeight,
                   const std::string& regionName, float u, float v, float u2, float v2, int width, int height) {
    auto atlas = std::make_unique<Atlas>();
    auto page = std::make_unique<AtlasPage>();
    page->name = pageName;
    page->rendererObject = texture;
    page->width = pageWidth;
    page->height = pageHeight;
    auto region = std::make_unique<AtlasRegion>();
    region->name = regionName;
    region->page = page.get();
    region->u = u, region->v = v, region->u2 = u2, region->v2 = v2;
    region->width = region->originalWidth = width;
    region->height = region->originalHeight = height;
    atlas->pages.push_back(std::move(page));
    atlas->regions.push_back(std::move(region));
    return atlas.release();
}

// ---- attachments ----

int Attachment::vertexCount() const {
    if (kind == AttachmentKind::SkinnedMesh) return int(uvs.size() / 2);
    return int(vertices.size() / 2);
}

// Number of floats a deform frame holds for this attachment. A skinned mesh has x, y, weight for
// each bone influence and deforms x and y of each: 3 vertices with 2 influences make 18 weights
// and 12 deform values.
size_t Attachment::DeformSize() const {
    return kind == AttachmentKind::SkinnedMesh ? weights.size() / 3 * 2 : vertices.size();
}

// Writes four u,v pairs in the corner order of offset: bottom-left, top-left, top-right,
// bottom-right. The two arrays are matched by position, so one order can't change without the
// other.
void Attachment::SetUVs(float u, float v, float u2, float v2, bool rotate) {
    if (rotate) {
        // The same four corners moved on by one place, which turns the packed image upright:
        // bottom-left takes the pair that bottom-right has in the unrotated case.
        float uv[8] = {u2, v2, u, v2, u, v, u2, v};
        std::memcpy(regionUVs, uv, sizeof uv);
    } else {
        float uv[8] = {u, v2, u, v, u2, v, u2, v2};
        std::memcpy(regionUVs, uv, sizeof uv);
    }
}

// Computes the four corners of the quad relative to the bone from size, scale, trimming, rotation
// and position. It must run again after any of these fields changes, since offset holds finished
// numbers.
void Attachment::UpdateOffset() {
    // A missing original size falls back to the attachment size, and a missing packed size to the
    // original, so an attachment without region sizes is drawn as an untrimmed quad.
    float ow = regionOriginalWidth > 0 ? regionOriginalWidth : width;
    float oh = regionOriginalHeight > 0 ? regionOriginalHeight : height;
    float rw = regionWidth > 0 ? regionWidth : ow, rh = regionHeight > 0 ? regionHeight : oh;
    // Attachment units per region pixel, with 0 in place of a division by zero when there is no
    // width.
    float regionScaleX = ow != 0 ? width / ow * scaleX : 0;
    float regionScaleY = oh != 0 ? height / oh * scaleY : 0;
    // Starts at the corner of the untrimmed image centred on the origin, then moves in by the
    // trimmed border. For width 100, original width 50, packed width 40, offset 5 and scale 1, the
    // factor is 2, so localX is -50 + 10 = -40 and localX2 is -40 + 80 = 40.
    float localX = -width / 2 * scaleX + regionOffsetX * regionScaleX;
    float localY = -height / 2 * scaleY + regionOffsetY * regionScaleY;
    float localX2 = localX + rw * regionScaleX;
    float localY2 = localY + rh * regionScaleY;
    // The rotation is in degrees, the trigonometric functions take radians.
    float radians = rotation * 3.1415927f / 180;
    float c = std::cos(radians), s = std::sin(radians);
    float lxc = localX * c, lxs = localX * s, lyc = localY * c, lys = localY * s;
    float x2c = localX2 * c, x2s = localX2 * s, y2c = localY2 * c, y2s = localY2 * s;
    // Each corner is rotated as (lx*c - ly*s, ly*c + lx*s) and then moved by x, y; the products
    // above are shared between corners.
    offset[0] = lxc - lys + x, offset[1] = lyc + lxs + y;   // bottom-left
    offset[2] = lxc - y2s + x, offset[3] = y2c + lxs + y;   // top-left
    offset[4] = x2c - y2s + x, offset[5] = y2c + x2s + y;   // top-right
    offset[6] = x2c - lys + x, offset[7] = lyc + x2s + y;   // bottom-right
}

// The name is the key used in the skin, which can differ from the attachment's own name. Returns
// null when the slot has no such entry; the skin keeps ownership.
Attachment* Skin::Get(int slotIndex, const std::string& name) const {
    for (auto& e : entries)
        if (e.first.first == slotIndex && e.first.second == name) return e.second.get();
    return nullptr;
}

// Keeps one entry for each slot and name. Adding a pair again destroys the attachment held before,
// so plain pointers to it, such as those in deform timelines, must not be in use by then.
void Skin::Add(int slotIndex, const std::string& name, std::unique_ptr<Attachment> a) {
    for (auto& e : entries)
        if (e.first.first == slotIndex && e.first.second == name) {
            e.second = std::move(a);
            return;
        }
    entries.emplace_back(std::make_pair(slotIndex, name), std::move(a));
}

// ---- skeleton data finds ----

BoneData* SkeletonData::FindBone(const std::string& name) const {
    int i = FindBoneIndex(name);
    return i < 0 ? nullptr : bones[size_t(i)].get();
}
// Returns -1 when there is no match; callers test for a negative index before using it. With
// duplicate names the first one is found. The other finds follow the same scheme, with null for
// those that return pointers.
int SkeletonData::FindBoneIndex(const std::string& name) const {
    for (size_t i = 0; i < bones.size(); ++i)
        if (bones[i]->name == name) return int(i);
    return -1;
}
int SkeletonData::FindSlotIndex(const std::string& name) const {
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i]->name == name) return int(i);
    return -1;
}
Skin* SkeletonData::FindSkin(const std::string& name) const {
    for (auto& s : skins)
        if (s->name == name) return s.get();
    return nullptr;
}
Animation* SkeletonData::FindAnimation(const std::string& name) const {
    for (auto& a : animations)
        if (a->name == name) return a.get();
    return nullptr;
}
// The index, not the pointer, is what IK timelines store, so the order of ikConstraints must not
// change after animations are read.
int SkeletonData::FindIkIndex(const std::string& name) const {
    for (size_t i = 0; i < ikConstraints.size(); ++i)
        if (ikConstraints[i]->name == name) return int(i);
    return -1;
}
EventData* SkeletonData::FindEvent(const std::string& name) const {
    for (auto& e : events)
        if (e->name == name) return e.get();
    return nullptr;
}

// ---- JSON ----

namespace {

// Releases the root reference, which frees the whole tree. Values obtained with Get are borrowed
// from that tree and are not released separately.
struct JsonFree {
    void operator()(json_object* o) const { json_object_put(o); }
};

// Accepts a null or non-object parent, so lookups can be chained without checks. A JSON null is a
// null pointer in json-c and therefore reads the same as a missing key.
json_object* Get(json_object* o, const char* key) {
    json_object* v = nullptr;
    if (!o || !json_object_is_type(o, json_type_object) || !json_object_object_get_ex(o, key, &v)) return nullptr;
    return v;
}

double GetDouble(json_object* o, const char* key, double def) {
    json_object* v = Get(o, key);
    // A value of another type, such as a number written as a string, counts as missing and gives
    // the default instead of being converted.
    if (!v || !(json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int))) return def;
    return json_object_get_double(v);
}

float GetFloat(json_object* o, const char* key, float def) { return float(GetDouble(o, key, def)); }

// Toward zero, saturating at the int range (a number of any size is valid JSON).
int GetInt(json_object* o, const char* key, int def) { return ClampToInt(GetDouble(o, key, def)); }

std::string GetString(json_object* o, const char* key, const std::string& def) {
    json_object* v = Get(o, key);
    if (!v || !json_object_is_type(v, json_type_string)) return def;
    return json_object_get_string(v);
}

bool GetBool(json_object* o, const char* key, bool def) {
    json_object* v = Get(o, key);
    if (!v || !json_object_is_type(v, json_type_boolean)) return def;
    return json_object_get_boolean(v);
}

json_object* GetArray(json_object* o, const char* key) {
    json_object* v = Get(o, key);
    return v && json_object_is_type(v, json_type_array) ? v : nullptr;
}

// A missing key, a non-array and an empty array all give an empty vector, so callers validate by
// size.
std::vector<float> FloatArray(json_object* o, const char* key) {
    std::vector<float> out;
    json_object* a = GetArray(o, key);
    if (!a) return out;
    size_t n = json_object_array_length(a);
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(float(json_object_get_double(json_object_array_get_idx(a, i))));
    return out;
}

// "rrggbbaa" into 0..1 components; missing digits read as ff.
void ParseColour(const std::string& hex, float* rgba) {
    for (int i = 0; i < 4; ++i) {
        // A component needs both its digits. "ff0000" gives 1, 0, 0 and alpha 1, and "80" gives
        // 128/255, about 0.5, for red and 1 for the rest.
        if (hex.size() < size_t(i * 2 + 2)) {
            rgba[i] = 1;
            continue;
        }
        char pair[3] = {hex[size_t(i * 2)], hex[size_t(i * 2 + 1)], 0};
        rgba[i] = float(std::strtol(pair, nullptr, 16)) / 255.0f;
    }
}

// Holds the state of one read: the JsonReader that supplies scale and atlas and receives messages,
// and the data being filled. Methods return false after Fail, and callers pass that straight up,
// so the first failure ends the read and its message is kept.
struct Reader {
    JsonReader& owner;
    SkeletonData* data;
    // Returns false so that a caller can report and leave in one statement.
    bool Fail(const std::string& text) {
        owner.error = text;
        return false;
    }
    // A part of a kind we do not know is left out with one line per kind.
    void Skip(const std::string& what, const std::string& kind) {
        std::string line = "Skeleton: skipped unknown " + what + " \"" + kind + "\"";
        // The finished line is compared, so a kind that occurs many times is listed once.
        for (const std::string& s : owner.skipped)
            if (s == line) return;
        owner.skipped.push_back(line);
    }

    // False for a failure; true with *out null for a kind that is skipped.
    bool ReadAttachment(json_object* map, const std::string& key, int slotCount, std::unique_ptr<Attachment>* out) {
        auto a = std::make_unique<Attachment>();
        a->name = GetString(map, "name", key);
        a->path = GetString(map, "path", a->name);
        std::string type = GetString(map, "type", "region");
        float scale = owner.scale;
        float rgba[4];
        ParseColour(GetString(map, "color", "ffffffff"), rgba);
        a->r = rgba[0], a->g = rgba[1], a->b = rgba[2], a->a = rgba[3];
        if (type == "region") {
            a->kind = AttachmentKind::Region;
            // The reader's scale applies to lengths, that is position and size; scale factors and
            // angles are left as written.
            a->x = GetFloat(map, "x", 0) * scale;
            a->y = GetFloat(map, "y", 0) * scale;
            a->scaleX = GetFloat(map, "scaleX", 1);
            a->scaleY = GetFloat(map, "scaleY", 1);
            a->rotation = GetFloat(map, "rotation", 0);
            a->width = GetFloat(map, "width", 32) * scale;
            a->height = GetFloat(map, "height", 32) * scale;
            AtlasRegion* region = owner.atlas ? owner.atlas->FindRegion(a->path) : nullptr;
            if (!region) return Fail("Region not found: " + a->path);
            a->region = region;
            a->SetUVs(region->u, region->v, region->u2, region->v2, region->rotate);
            // Trimming data is copied from the region in pixels. UpdateOffset forms ratios from
            // it, so it isn't multiplied by the reader's scale.
            a->regionOffsetX = region->offsetX, a->regionOffsetY = region->offsetY;
            a->regionWidth = float(region->width), a->regionHeight = float(region->height);
            a->regionOriginalWidth = float(region->originalWidth);
            a->regionOriginalHeight = float(region->originalHeight);
            // Has to come last, after the size, transform and region fields it reads are set.
            a->UpdateOffset();
        } else if (type == "mesh" || type == "skinnedmesh" || type == "weightedmesh") {
            std::vector<float> uvs = FloatArray(map, "uvs");
            std::vector<float> v = FloatArray(map, "vertices");
            // A mesh whose vertices are more than its uvs carries bone weights (later files).
            bool weighted = type != "mesh" || v.size() > uvs.size();
            a->kind = weighted ? AttachmentKind::SkinnedMesh : AttachmentKind::Mesh;
            if (uvs.size() % 2) return Fail("Mesh uvs are not pairs: " + a->name);
            size_t count = uvs.size() / 2;
            if (a->kind == AttachmentKind::Mesh) {
                if (v.size() != uvs.size()) return Fail("Mesh vertices do not match its uvs: " + a->name);
                for (float& f : v) f *= scale;
                a->vertices = std::move(v);
            } else {
                // i walks the packed numbers: for each vertex a bone count, then four numbers for
                // each bone: index, x, y, weight.
                size_t i = 0;
                for (size_t k = 0; k < count; ++k) {
                    // Guards the read of the count; the test after it covers all the numbers of
                    // this vertex.
                    if (i >= v.size()) return Fail("Skinned mesh vertices are short: " + a->name);
                    // Counts and indices are checked as numbers before they become ints.
                    float bones = std::trunc(v[i++]);
                    // Each bone takes four of the numbers left after the count. The condition is
                    // written as a negated match so that NaN, for which comparisons are false, is
                    // rejected too. Once it holds, the inner loop can't run past the end.
                    if (!(bones >= 0 && double(bones) * 4 <= double(v.size() - i)))
                        return Fail("Skinned mesh vertices are short: " + a->name);
                    int n = int(bones);
                    // Bones holds the count followed by the indices for each vertex, while weights
                    // holds x, y, weight for each bone. The input 2, 0, 10, 5, 0.5, 1, -3, 5, 0.5
                    // at scale 1 gives bones 2, 0, 1 and weights 10, 5, 0.5, -3, 5, 0.5.
                    a->bones.push_back(n);
                    for (int b = 0; b < n; ++b) {
                        // The index must be a whole number within the bones already read, which is
                        // why bones come before skins in Read.
                        if (!(v[i] >= 0 && double(v[i]) < double(data->bones.size()) && v[i] == std::floor(v[i])))
                            return Fail("Skinned mesh bone index out of range: " + a->name);
                        int bone = int(v[i]);
                        a->bones.push_back(bone);
                        // x and y are lengths relative to the bone and are scaled; the weight is a
                        // share and is not.
                        a->weights.push_back(v[i + 1] * scale);
                        a->weights.push_back(v[i + 2] * scale);
                        a->weights.push_back(v[i + 3]);
                        i += 4;
                    }
                }
                // Numbers left over mean the counts and the uvs disagree about how many vertices
                // there are.
                if (i != v.size()) return Fail("Skinned mesh vertices do not match its uvs: " + a->name);
            }
            json_object* tri = GetArray(map, "triangles");
            // A mesh without a triangle list is accepted and has no triangles.
            size_t tn = tri ? json_object_array_length(tri) : 0;
            if (tn % 3) return Fail("Mesh triangles are not triples: " + a->name);
            for (size_t k = 0; k < tn; ++k) {
                double t = std::trunc(json_object_get_double(json_object_array_get_idx(tri, k)));
                // Indices refer to vertices, so the limit is the number of uv pairs. With 4
                // vertices, 0 to 3 pass and 4 fails.
                if (!(t >= 0 && t < double(count))) return Fail("Mesh triangle index out of range: " + a->name);
                a->triangles.push_back(uint32_t(t));
            }
            AtlasRegion* region = owner.atlas ? owner.atlas->FindRegion(a->path) : nullptr;
            if (!region) return Fail("Region not found: " + a->path);
            a->region = region;
            // Mesh uvs are relative to the region: map them into the page.
            a->uvs.resize(uvs.size());
            float w = region->u2 - region->u, h = region->v2 - region->v;
            for (size_t k = 0; k < count; ++k) {
                float s = uvs[k * 2], t = uvs[k * 2 + 1];
                // In a rotated region the image's t runs along the page's u, and its s runs
                // against v. The image's top-left, s = 0 and t = 0, lands at (u, v2), the same
                // corner SetUVs gives a rotated region.
                if (region->rotate) {
                    a->uvs[k * 2] = region->u + t * w;
                    a->uvs[k * 2 + 1] = region->v + (1 - s) * h;
                } else {
                    a->uvs[k * 2] = region->u + s * w;
                    a->uvs[k * 2 + 1] = region->v + t * h;
                }
            }
        } else if (type == "boundingbox") {
            // A bounding box has no region, so it needs no atlas entry.
            a->kind = AttachmentKind::BoundingBox;
            a->vertices = FloatArray(map, "vertices");
            if (a->vertices.size() % 2) return Fail("Bounding box vertices are not pairs: " + a->name);
            for (float& f : a->vertices) f *= scale;
        } else {
            // *out stays null, so the skin gets no entry. A deform timeline that names this
            // attachment then fails as not found.
            Skip("attachment kind", type);
            return true;
        }
        (void)slotCount;
        *out = std::move(a);
        return true;
    }

    // "stepped", [cx1, cy1, cx2, cy2], or the first control value with "c2", "c3", "c4" beside it.
    bool ReadCurve(json_object* frame, Timeline& t) {
        json_object* c = Get(frame, "curve");
        float b[4] = {0, 0, 1, 1};
        CurveKind kind = CurveKind::Linear;
        if (c && json_object_is_type(c, json_type_string)) {
            if (std::strcmp(json_object_get_string(c), "stepped") == 0) kind = CurveKind::Stepped;
        } else if (c && json_object_is_type(c, json_type_array)) {
            if (json_object_array_length(c) < 4) return Fail("Bezier curve needs four values");
            for (size_t i = 0; i < 4; ++i) b[i] = float(json_object_get_double(json_object_array_get_idx(c, i)));
            kind = CurveKind::Bezier;
        } else if (c && (json_object_is_type(c, json_type_double) || json_object_is_type(c, json_type_int))) {
            b[0] = float(json_object_get_double(c));
            // In this form the first number is in "curve" itself: "curve": 0.25 with "c3": 0.75
            // gives 0.25, 0, 0.75, 1.
            b[1] = GetFloat(frame, "c2", 0), b[2] = GetFloat(frame, "c3", 1), b[3] = GetFloat(frame, "c4", 1);
            kind = CurveKind::Bezier;
        }
        for (float v : b)
            if (!std::isfinite(v)) return Fail("Bezier curve value is not a number");
        t.curves.push_back(kind);
        t.beziers.insert(t.beziers.end(), b, b + 4);
        return true;
    }

    // Shared loop for all timeline kinds: time first, then the caller's value callback, then the
    // curve. Each frame adds one entry to times and curves and one set from the callback, which
    // keeps the arrays parallel. The callbacks write into t by reference, so t may be moved into
    // the animation after this returns and not before.
    bool ReadFrames(json_object* arr, Timeline& t, float* duration,
                    const std::function<bool(json_object*)>& value) {
        if (!arr || !json_object_is_type(arr, json_type_array)) return Fail("Timeline is not a list");
        size_t n = json_object_array_length(arr);
        for (size_t k = 0; k < n; ++k) {
            json_object* f = json_object_array_get_idx(arr, k);
            float time = GetFloat(f, "time", 0);
            // Times may repeat but not go back, so times stays sorted.
            if (!t.times.empty() && time < t.times.back()) return Fail("Timeline frames out of order");
            t.times.push_back(time);
            // The time is already stored when the callback runs; the event callback relies on this
            // and reads it from times.back().
            if (!value(f) || !ReadCurve(f, t)) return false;
        }
        // Since the times are sorted, the last is the greatest. duration is shared by all
        // timelines of an animation and ends as the latest frame time.
        if (!t.times.empty() && t.times.back() > *duration) *duration = t.times.back();
        return true;
    }

    // An absent section is no error. Each frame stores two values: the mix, and the bend direction
    // as 1 or -1.
    bool ReadIkTimelines(Animation& anim, json_object* map, float* duration) {
        if (!map || !json_object_is_type(map, json_type_object)) return true;
        json_object_object_foreach(map, name, frames) {
            Timeline t;
            t.kind = TimelineKind::Ik;
            t.index = data->FindIkIndex(name);
            if (t.index < 0) return Fail(std::string("IK constraint not found: ") + name);
            if (!ReadFrames(frames, t, duration, [&](json_object* f) {
                    t.values.push_back(GetFloat(f, "mix", 1));
                    t.values.push_back(GetBool(f, "bendPositive", true) ? 1.0f : -1.0f);
                    return true;
                }))
                return false;
            anim.timelines.push_back(std::move(t));
        }
        return true;
    }

    // skin -> slot -> attachment -> frames with "offset" and "vertices" (offsets from the setup vertices).
    bool ReadDeformTimelines(Animation& anim, json_object* map, float* duration) {
        if (!map || !json_object_is_type(map, json_type_object)) return true;
        json_object_object_foreach(map, skinName, slotMap) {
            Skin* skin = data->FindSkin(skinName);
            if (!skin) return Fail(std::string("Deform skin not found: ") + skinName);
            if (!json_object_is_type(slotMap, json_type_object)) continue;
            json_object_object_foreach(slotMap, slotName, attachments) {
                int slot = data->FindSlotIndex(slotName);
                if (slot < 0) return Fail(std::string("Slot not found: ") + slotName);
                if (!json_object_is_type(attachments, json_type_object)) continue;
                json_object_object_foreach(attachments, attName, frames) {
                    const Attachment* a = skin->Get(slot, attName);
                    if (!a) return Fail(std::string("Deform attachment not found: ") + attName);
                    if (a->kind != AttachmentKind::Mesh && a->kind != AttachmentKind::SkinnedMesh)
                        return Fail(std::string("Deform attachment is not a mesh: ") + attName);
                    Timeline t;
                    t.kind = TimelineKind::Deform;
                    t.index = slot;
                    // A plain pointer into the skin, valid as long as the skin keeps that entry.
                    t.attachment = a;
                    size_t size = a->DeformSize();
                    if (!ReadFrames(frames, t, duration, [&](json_object* f) {
                            // Each frame is widened to the full deform size, with zeros where the
                            // file gives nothing. For size 8, offset 2 and vertices 1, 2 at scale
                            // 1 the frame is 0, 0, 1, 2, 0, 0, 0, 0; a frame without vertices is
                            // all zeros.
                            std::vector<float> offsets(size, 0.0f);
                            std::vector<float> v = FloatArray(f, "vertices");
                            double offset = std::trunc(GetDouble(f, "offset", 0));
                            // The sum is compared as doubles, so a huge or negative offset is
                            // refused before it is converted to size_t, where it could wrap.
                            if (!(offset >= 0 && offset + double(v.size()) <= double(size)))
                                return Fail(std::string("Deform vertices out of range: ") + attName);
                            size_t start = size_t(offset);
                            for (size_t i = 0; i < v.size(); ++i) offsets[start + i] = v[i] * owner.scale;
                            t.deforms.push_back(std::move(offsets));
                            return true;
                        }))
                        return false;
                    anim.timelines.push_back(std::move(t));
                }
            }
        }
        return true;
    }

    // Frames refer to event definitions by name, so events are read earlier in Read. A frame's own
    // values win, and missing ones come from the definition.
    bool ReadEventTimeline(Animation& anim, json_object* list, float* duration) {
        if (!list) return true;
        Timeline t;
        t.kind = TimelineKind::Event;
        if (!ReadFrames(list, t, duration, [&](json_object* f) {
                Event e;
                std::string name = GetString(f, "name", "");
                e.data = data->FindEvent(name);
                if (!e.data) return Fail("Event not found: " + name);
                e.time = t.times.back();
                e.intValue = GetInt(f, "int", e.data->intValue);
                e.floatValue = GetFloat(f, "float", e.data->floatValue);
                e.stringValue = GetString(f, "string", e.data->stringValue);
                t.events.push_back(std::move(e));
                return true;
            }))
            return false;
        anim.timelines.push_back(std::move(t));
        return true;
    }

    // Reads each group of timelines in turn and adds the animation to the data at the very end, so
    // a failure on the way leaves no partial animation in the list.
    bool ReadAnimation(const std::string& name, json_object* map) {
        if (!json_object_is_type(map, json_type_object)) return Fail("Animation is not an object: " + name);
        auto anim = std::make_unique<Animation>();
        anim->name = name;
        float duration = 0;
        json_object* slots = Get(map, "slots");
        if (slots && json_object_is_type(slots, json_type_object)) {
            json_object_object_foreach(slots, slotName, timelines) {
                int slotIndex = data->FindSlotIndex(slotName);
                if (slotIndex < 0) return Fail(std::string("Slot not found: ") + slotName);
                if (!json_object_is_type(timelines, json_type_object)) continue;
                json_object_object_foreach(timelines, kind, frames) {
                    Timeline t;
                    t.index = slotIndex;
                    if (std::strcmp(kind, "color") == 0) {
                        t.kind = TimelineKind::Color;
                        if (!ReadFrames(frames, t, &duration, [&](json_object* f) {
                                float c[4];
                                ParseColour(GetString(f, "color", "ffffffff"), c);
                                // Four values for each frame, red to alpha; a frame without a
                                // colour is opaque white.
                                t.values.insert(t.values.end(), c, c + 4);
                                return true;
                            }))
                            return false;
                    } else if (std::strcmp(kind, "attachment") == 0) {
                        t.kind = TimelineKind::Attachment;
                        if (!ReadFrames(frames, t, &duration, [&](json_object* f) {
                                // A missing name or a JSON null becomes an empty string, so names
                                // still has one entry for each frame.
                                t.names.push_back(GetString(f, "name", ""));
                                return true;
                            }))
                            return false;
                    } else {
                        Skip("slot timeline kind", kind);
                        continue;
                    }
                    anim->timelines.push_back(std::move(t));
                }
            }
        }
        json_object* bones = Get(map, "bones");
        if (bones && json_object_is_type(bones, json_type_object)) {
            json_object_object_foreach(bones, boneName, timelines) {
                int boneIndex = data->FindBoneIndex(boneName);
                if (boneIndex < 0) return Fail(std::string("Bone not found: ") + boneName);
                if (!json_object_is_type(timelines, json_type_object)) continue;
                json_object_object_foreach(timelines, kind, frames) {
                    Timeline t;
                    t.index = boneIndex;
                    bool ok;
                    if (std::strcmp(kind, "rotate") == 0) {
                        t.kind = TimelineKind::Rotate;
                        ok = ReadFrames(frames, t, &duration, [&](json_object* f) {
                            t.values.push_back(GetFloat(f, "angle", 0));
                            return true;
                        });
                    } else if (std::strcmp(kind, "translate") == 0 || std::strcmp(kind, "scale") == 0) {
                        // The outer test admits two kinds, so the first letter is enough to tell
                        // them apart.
                        bool tr = kind[0] == 't';
                        t.kind = tr ? TimelineKind::Translate : TimelineKind::Scale;
                        // Translation is a length and takes the reader's scale, with 0 for a
                        // missing axis. Scale is a factor, with 1 for a missing axis. At reader
                        // scale 0.5, a translate x of 10 is stored as 5 and a scale x of 2 stays
                        // 2.
                        float s = tr ? owner.scale : 1;
                        float def = tr ? 0 : 1;
                        ok = ReadFrames(frames, t, &duration, [&](json_object* f) {
                            t.values.push_back(GetFloat(f, "x", def) * s);
                            t.values.push_back(GetFloat(f, "y", def) * s);
                            return true;
                        });
                    } else {
                        Skip("bone timeline kind", kind);
                        continue;
                    }
                    if (!ok) return false;
                    anim->timelines.push_back(std::move(t));
                }
            }
        }
        if (!ReadIkTimelines(*anim, Get(map, "ik"), &duration)) return false;
        // Both keys have the same layout, and if a file has both, the timelines of both are added.
        for (const char* key : {"ffd", "deform"})
            if (!ReadDeformTimelines(*anim, Get(map, key), &duration)) return false;
        if (!ReadEventTimeline(*anim, Get(map, "events"), &duration)) return false;
        // Reports the parts of the animation that nothing here reads. A new kind of part must be
        // added to the known list as well, or it is listed as skipped although it is read.
        json_object_object_foreach(map, part, unused) {
            (void)unused;
            static const char* known[] = {"slots", "bones", "ik", "ffd", "deform", "events", "drawOrder", "draworder"};
            bool found = false;
            for (const char* k : known) found = found || std::strcmp(part, k) == 0;
            if (!found) Skip("animation timeline kind", part);
        }
        json_object* order = GetArray(map, "drawOrder");
        if (!order) order = GetArray(map, "draworder");
        if (order) {
            Timeline t;
            t.kind = TimelineKind::DrawOrder;
            size_t slotCount = data->slots.size();
            // Turns sparse slot moves into a full order, where entry i is the slot index drawn at
            // place i. With four slots and slot 1 moved by 2, unchanged becomes 0, 2, 3, place 3
            // takes slot 1, and the rest fill up to give 0, 2, 3, 1.
            if (!ReadFrames(order, t, &duration, [&](json_object* f) {
                    std::vector<int> drawOrder;
                    json_object* offsets = GetArray(f, "offsets");
                    // A frame without offsets stores an empty vector, so users of orders must
                    // accept an empty entry as well as one with slotCount entries.
                    if (offsets) {
                        // -1 marks a place not yet taken; slot indices are never negative.
                        drawOrder.assign(slotCount, -1);
                        std::vector<int> unchanged;
                        size_t original = 0;
                        size_t n = json_object_array_length(offsets);
                        for (size_t k = 0; k < n; ++k) {
                            json_object* o = json_object_array_get_idx(offsets, k);
                            int slot = data->FindSlotIndex(GetString(o, "slot", ""));
                            if (slot < 0) return Fail("Slot not found: " + GetString(o, "slot", ""));
                            // Collects the unmoved slots up to the one named. original moves
                            // forward and never back, so the offsets must follow slot order; a
                            // slot named twice or too late runs to slotCount and fails.
                            while (original != size_t(slot)) {
                                if (original >= slotCount) return Fail("Draw order offsets out of order");
                                unchanged.push_back(int(original++));
                            }
                            double index = double(original) + std::trunc(GetDouble(o, "offset", 0));
                            // Refuses a target outside the list and a second slot moved to a place
                            // already taken.
                            if (!(index >= 0 && index < double(slotCount)) || drawOrder[size_t(index)] != -1)
                                return Fail("Draw order offset out of range");
                            drawOrder[size_t(index)] = int(original++);
                        }
                        while (original < slotCount) unchanged.push_back(int(original++));
                        size_t u = unchanged.size();
                        // Fills the free places from the back with the unmoved slots from the
                        // back, which keeps their relative order. Each moved slot used up one
                        // place and one slot, so the two counts agree.
                        for (size_t k = slotCount; k-- > 0;)
                            if (drawOrder[k] == -1) {
                                if (u == 0) return Fail("Draw order offset out of range");
                                drawOrder[k] = unchanged[--u];
                            }
                    }
                    t.orders.push_back(std::move(drawOrder));
                    return true;
                }))
                return false;
            anim->timelines.push_back(std::move(t));
        }
        anim->duration = duration;
        data->animations.push_back(std::move(anim));
        return true;
    }

    // The order of the sections matters: IK and slots look up bones, skins look up slots and check
    // bone indices, and animations look up all of these. The order within the file doesn't, as
    // sections are fetched by key.
    bool Read(json_object* root) {
        if (!json_object_is_type(root, json_type_object)) return Fail("Skeleton text is not an object");
        json_object* sk = Get(root, "skeleton");
        // Both are kept as written, without the reader's scale, and are 0 when there is no
        // "skeleton" object.
        data->width = GetFloat(sk, "width", 0);
        data->height = GetFloat(sk, "height", 0);
        json_object* bones = GetArray(root, "bones");
        size_t nb = bones ? json_object_array_length(bones) : 0;
        for (size_t i = 0; i < nb; ++i) {
            json_object* b = json_object_array_get_idx(bones, i);
            auto bone = std::make_unique<BoneData>();
            bone->name = GetString(b, "name", "");
            std::string parent = GetString(b, "parent", "");
            if (!parent.empty()) {
                // Looks among the bones read so far, so a parent must be listed before its
                // children. A parent therefore always has the lower index, and cycles can't arise.
                bone->parent = data->FindBone(parent);
                if (!bone->parent) return Fail("Parent bone not found: " + parent);
            }
            bone->length = GetFloat(b, "length", 0) * owner.scale;
            bone->x = GetFloat(b, "x", 0) * owner.scale;
            bone->y = GetFloat(b, "y", 0) * owner.scale;
            bone->rotation = GetFloat(b, "rotation", 0);
            bone->scaleX = GetFloat(b, "scaleX", 1);
            bone->scaleY = GetFloat(b, "scaleY", 1);
            bone->inheritScale = GetBool(b, "inheritScale", true);
            bone->inheritRotation = GetBool(b, "inheritRotation", true);
            data->bones.push_back(std::move(bone));
        }
        json_object* ik = GetArray(root, "ik");
        size_t ni = ik ? json_object_array_length(ik) : 0;
        for (size_t i = 0; i < ni; ++i) {
            json_object* m = json_object_array_get_idx(ik, i);
            auto c = std::make_unique<IkConstraintData>();
            c->name = GetString(m, "name", "");
            json_object* chain = GetArray(m, "bones");
            size_t n = chain ? json_object_array_length(chain) : 0;
            if (n < 1 || n > 2) return Fail("IK constraint needs one or two bones: " + c->name);
            for (size_t k = 0; k < n; ++k) {
                json_object* b = json_object_array_get_idx(chain, k);
                BoneData* bone = data->FindBone(json_object_is_type(b, json_type_string) ? json_object_get_string(b) : "");
                if (!bone) return Fail("IK bone not found: " + c->name);
                c->bones.push_back(bone);
            }
            // Two bones must be a direct parent and child, in that order; a chain that skips a
            // bone is refused.
            if (n == 2 && c->bones[1]->parent != c->bones[0])
                return Fail("IK bones are not a parent and its child: " + c->name);
            std::string target = GetString(m, "target", "");
            c->target = data->FindBone(target);
            if (!c->target) return Fail("IK target bone not found: " + target);
            c->mix = GetFloat(m, "mix", 1);
            // Stored as a sign, 1 or -1, matching the values in the IK timelines.
            c->bendDirection = GetBool(m, "bendPositive", true) ? 1 : -1;
            data->ikConstraints.push_back(std::move(c));
        }
        json_object* events = Get(root, "events");
        if (events && json_object_is_type(events, json_type_object)) {
            json_object_object_foreach(events, eventName, eventMap) {
                auto e = std::make_unique<EventData>();
                e->name = eventName;
                e->intValue = GetInt(eventMap, "int", 0);
                e->floatValue = GetFloat(eventMap, "float", 0);
                e->stringValue = GetString(eventMap, "string", "");
                data->events.push_back(std::move(e));
            }
        }
        json_object* slots = GetArray(root, "slots");
        size_t ns = slots ? json_object_array_length(slots) : 0;
        for (size_t i = 0; i < ns; ++i) {
            json_object* s = json_object_array_get_idx(slots, i);
            auto slot = std::make_unique<SlotData>();
            slot->name = GetString(s, "name", "");
            std::string bone = GetString(s, "bone", "");
            // A slot can't exist without a bone, so a missing or unknown name fails the load.
            slot->bone = data->FindBone(bone);
            if (!slot->bone) return Fail("Slot bone not found: " + bone);
            float c[4];
            ParseColour(GetString(s, "color", "ffffffff"), c);
            slot->r = c[0], slot->g = c[1], slot->b = c[2], slot->a = c[3];
            slot->attachmentName = GetString(s, "attachment", "");
            // Two spellings are accepted: the boolean "additive" and "blend" set to "additive".
            // Other blend names read as not additive.
            slot->additive = GetBool(s, "additive", false) || GetString(s, "blend", "") == "additive";
            data->slots.push_back(std::move(slot));
        }
        json_object* skins = Get(root, "skins");
        if (skins && json_object_is_type(skins, json_type_object)) {
            json_object_object_foreach(skins, skinName, slotMap) {
                auto skin = std::make_unique<Skin>();
                skin->name = skinName;
                if (json_object_is_type(slotMap, json_type_object)) {
                    json_object_object_foreach(slotMap, slotName, attachments) {
                        int slotIndex = data->FindSlotIndex(slotName);
                        if (slotIndex < 0) return Fail(std::string("Slot not found: ") + slotName);
                        if (!json_object_is_type(attachments, json_type_object)) continue;
                        json_object_object_foreach(attachments, attName, attMap) {
                            std::unique_ptr<Attachment> a;
                            if (!ReadAttachment(attMap, attName, int(data->slots.size()), &a)) return false;
                            // Stored under the key from the skin, not the attachment's own name;
                            // deform timelines look it up by that key. Skipped kinds come back
                            // null and are left out.
                            if (a) skin->Add(slotIndex, attName, std::move(a));
                        }
                    }
                }
                // The pointer stays valid after the move below, which hands over ownership but
                // leaves the Skin object where it is.
                if (skin->name == "default") data->defaultSkin = skin.get();
                data->skins.push_back(std::move(skin));
            }
        }
        json_object* anims = Get(root, "animations");
        if (anims && json_object_is_type(anims, json_type_object)) {
            json_object_object_foreach(anims, animName, animMap) {
                if (!ReadAnimation(animName, animMap)) return false;
            }
        }
        return true;
    }
};

} // namespace

// Parses the text and builds new data, which the caller then owns. Null means failure with the
// reason in error; after a success skipped may still list parts that were left out. Both are
// cleared first, so they describe the latest call.
SkeletonData* JsonReader::ReadData(const char* text) {
    error.clear();
    skipped.clear();
    if (!text) {
        error = "No skeleton text";
        return nullptr;
    }
    size_t length = std::strlen(text);
    // json-c takes the length as an int, so longer text is refused instead of being cut by the
    // conversion.
    if (length > size_t(INT_MAX)) {
        error = "Skeleton text is too long";
        return nullptr;
    }
    json_tokener* tok = json_tokener_new();
    std::unique_ptr<json_object, JsonFree> root(json_tokener_parse_ex(tok, text, int(length)));
    // Has to be fetched before the tokener is freed, which happens on both paths below.
    json_tokener_error err = json_tokener_get_error(tok);
    if (!root || err != json_tokener_success) {
        error = std::string("Invalid JSON: ") +
                (err == json_tokener_continue ? "unexpected end of text" : json_tokener_error_desc(err));
        json_tokener_free(tok);
        return nullptr;
    }
    json_tokener_free(tok);
    auto data = std::make_unique<SkeletonData>();
    Reader r{*this, data.get()};
    // On failure the unique_ptrs free both the partly filled data and the JSON tree; the message
    // is already in error.
    if (!r.Read(root.get())) return nullptr;
    return data.release();
}

SkeletonData* JsonReader::ReadFile(const char* path) {
    std::string text;
    if (!path || !g_hooks.readFile || !g_hooks.readFile(path, &text)) {
        error = std::string("Unable to read skeleton file: ") + (path ? path : "");
        return nullptr;
    }
    // The text is passed as a C string, so reading ends at the first zero byte in the file.
    return ReadData(text.c_str());
}

} // namespace skel
