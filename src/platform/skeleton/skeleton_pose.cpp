// Posing: bones and world transforms, IK constraints, timelines with their curves, events, animation
// state with mixing, world vertices, bounds.
#include "platform/skeleton/skeleton.h"

#include <algorithm>
#include <cmath>

namespace skel {

namespace {
// One flag for the whole process, so skeletons cannot differ in it. UpdateBones reads it, which
// means a change reaches the matrices only at the next pose. Unflipped compares it with flipY too,
// and both must agree on the sign of y.
bool g_yDown = false;
constexpr float kDegRad = 3.1415927f / 180;

// Into [-180, 180] in one step: an angle from a file or a game may be 1e20, where subtracting 360 no
// longer changes it. An angle that is no number turns nothing.
float WrapAngle(float a) {
    if (!std::isfinite(a)) return 0;
    // fmod keeps the sign and leaves a value within (-360, 360), so one correction by 360 is
    // enough: 350 becomes -10, -190 becomes 170 and 725 becomes 5.
    a = std::fmod(a, 360.0f);
    if (a > 180) a -= 360;
    if (a < -180) a += 360;
    return a;
}

// The frame at or before time (times are sorted); -1 before the first.
int FrameAt(const std::vector<float>& times, float time) {
    // upper_bound finds the first key later than time, so the one before it is the frame. With
    // keys 0, 0.5, 1 and time 0.5 it points at the third key and the result is 1. Of keys with
    // equal times the last one wins.
    auto it = std::upper_bound(times.begin(), times.end(), time);
    return int(it - times.begin()) - 1;
}
} // namespace

void SetYDown(bool down) { g_yDown = down; }
bool YDown() { return g_yDown; }

// ---- skeleton ----

void Bone::SetToSetupPose() {
    x = data->x, y = data->y, rotation = data->rotation, scaleX = data->scaleX, scaleY = data->scaleY;
}

Skeleton::Skeleton(SkeletonData* d) : data(d) {
    for (auto& bd : data->bones) {
        auto b = std::make_unique<Bone>();
        b->data = bd.get();
        // The parent is looked up among the bones already built, so the data must list a parent
        // before its children. UpdateBones depends on the same order. For a bone without a parent
        // nothing matches and the pointer stays null.
        for (size_t i = 0; i < bones.size(); ++i)
            if (bones[i]->data == bd->parent) b->parent = bones[i].get();
        b->SetToSetupPose();
        bones.push_back(std::move(b));
    }
    for (auto& sd : data->slots) {
        auto s = std::make_unique<Slot>();
        s->data = sd.get();
        for (auto& b : bones)
            if (b->data == sd->bone) s->bone = b.get();
        slots.push_back(std::move(s));
    }
    auto boneOf = [&](const BoneData* d) -> Bone* {
        for (auto& b : bones)
            if (b->data == d) return b.get();
        return nullptr;
    };
    for (auto& id : data->ikConstraints) {
        IkConstraint c;
        c.data = id.get();
        for (BoneData* bd : id->bones) c.bones.push_back(boneOf(bd));
        c.target = boneOf(id->target);
        c.mix = id->mix;
        c.bendDirection = id->bendDirection;
        ikConstraints.push_back(std::move(c));
    }
    // Must come after the slots exist, since it also fills drawOrder. No skin is set yet, so the
    // setup attachments come from the default skin.
    SetSlotsToSetupPose();
}

namespace {

// The bone's world position with the skeleton's flips taken out: there rotations are plain y-up angles.
void Unflipped(const Skeleton& sk, float x, float y, float* ux, float* uy) {
    *ux = sk.flipX ? -x : x;
    *uy = sk.flipY != g_yDown ? -y : y;
}

// Takes dy first, as atan2 does. Both zero gives 0 on IEEE platforms.
float Degrees(float dy, float dx) { return std::atan2(dy, dx) / kDegRad; }

// The angle a bone's applied rotation is added to, chosen as UpdateBones chooses it. Subtracting
// it turns a wanted world angle into a local one.
float ParentRotation(const Bone& b) {
    return b.parent && b.data->inheritRotation ? b.parent->worldRotation : 0;
}

// Turns the constraint's bones so that the chain's end points at (or reaches) the target.
void ApplyIk(const Skeleton& sk, IkConstraint& c) {
    // A mix of 0 leaves the bones as they are, and a chain of more than two bones is not solved at
    // all.
    if (!c.target || c.mix == 0 || c.bones.empty() || c.bones.size() > 2) return;
    float tx, ty;
    Unflipped(sk, c.target->worldX, c.target->worldY, &tx, &ty);
    Bone& p = *c.bones[0];
    float px, py;
    Unflipped(sk, p.worldX, p.worldY, &px, &py);
    if (c.bones.size() == 1) {
        // With the bone at (0,0), the target at (0,10) and a parent rotation of 30, the world
        // angle is 90 and the wanted local angle 60.
        float want = Degrees(ty - py, tx - px) - ParentRotation(p);
        // Wrapping the difference takes the shorter way round: from 170 to -170 is a turn of 20,
        // not -340. The mix then takes its share of that turn.
        p.appliedRotation += WrapAngle(want - p.appliedRotation) * c.mix;
        return;
    }
    Bone& child = *c.bones[1];
    // The child's place in the parent's frame, scaled: its distance and direction from the parent.
    float ox = child.x * p.worldScaleX, oy = child.y * p.worldScaleY;
    // l1 and l2 are the two sides of the triangle whose third side is d, the way from the parent
    // to the target.
    float l1 = std::sqrt(ox * ox + oy * oy), l2 = child.data->length * child.worldScaleX;
    float dx = tx - px, dy = ty - py, d = std::sqrt(dx * dx + dy * dy);
    // Both lengths are divisors in the cosine below.
    if (l1 <= 0 || d <= 0) return;
    // Law of cosines for the angle at the parent: l1 = 3, l2 = 4, d = 5 gives 18 / 30 = 0.6, about
    // 53 degrees. A target out of reach, say d = 10, gives 1.55; the clamp makes it 1, so the
    // chain stretches straight toward the target instead of acos returning NaN.
    float cosA = std::clamp((l1 * l1 + d * d - l2 * l2) / (2 * l1 * d), -1.0f, 1.0f);
    // A positive bend turns the parent back from the target's direction so that the child bends
    // forward. In the 3-4-5 case with the target at angle 0, the joint lies at about -53 degrees.
    float toChild = Degrees(dy, dx) - std::acos(cosA) / kDegRad * float(c.bendDirection);
    // The child may sit off the parent's x axis, so the angle of its local offset is taken out to
    // get the parent's own rotation.
    float parentWorld = toChild - Degrees(oy, ox);
    // The joint is computed from the solved angle because the child's stored world position still
    // belongs to the pose before this turn.
    float cx = px + l1 * std::cos(toChild * kDegRad), cy = py + l1 * std::sin(toChild * kDegRad);
    float childWorld = Degrees(ty - cy, tx - cx);
    p.appliedRotation += WrapAngle(parentWorld - ParentRotation(p) - p.appliedRotation) * c.mix;
    // Measured against the fully solved parent angle, not the mixed one. In the 3-4-5 case the
    // child's world angle is about 37, so its local one is 37 + 53 = 90. With a mix below 1 both
    // bones go the same share of their own turns.
    float childLocal = child.data->inheritRotation ? childWorld - parentWorld : childWorld;
    child.appliedRotation += WrapAngle(childLocal - child.appliedRotation) * c.mix;
}

} // namespace

void Skeleton::UpdateWorldTransform() {
    // Starting again from the local rotation keeps constraint turns from piling up over repeated
    // calls. The constraints write only appliedRotation, so the animated rotation survives.
    for (auto& b : bones) b->appliedRotation = b->rotation;
    // ApplyIk reads world positions and scales, so they must be current before the first
    // constraint.
    UpdateBones();
    for (IkConstraint& c : ikConstraints) {
        if (c.mix == 0) continue;
        ApplyIk(*this, c);
        // Carries the turn down to the children and lets the next constraint see it. The price is
        // one full pass over the bones per active constraint.
        UpdateBones();
    }
}

// A single pass is enough because parents come before their children in the list, so p is already
// up to date when a child reads it.
void Skeleton::UpdateBones() {
    for (auto& bp : bones) {
        Bone& b = *bp;
        if (b.parent) {
            const Bone& p = *b.parent;
            // The parent's matrix already holds its scale and the flips, so a child's position is
            // not flipped again here.
            b.worldX = b.x * p.m00 + b.y * p.m01 + p.worldX;
            b.worldY = b.x * p.m10 + b.y * p.m11 + p.worldY;
            // This affects only the bone's own axes. Its position above still follows the parent's
            // scale.
            if (b.data->inheritScale) {
                b.worldScaleX = p.worldScaleX * b.scaleX;
                b.worldScaleY = p.worldScaleY * b.scaleY;
            } else {
                b.worldScaleX = b.scaleX;
                b.worldScaleY = b.scaleY;
            }
            b.worldRotation = b.data->inheritRotation ? p.worldRotation + b.appliedRotation : b.appliedRotation;
        } else {
            b.worldX = flipX ? -b.x : b.x;
            // The two settings cancel: a flipped skeleton on a y-down screen keeps its y. The same
            // test negates the matrix row below.
            b.worldY = flipY != g_yDown ? -b.y : b.y;
            b.worldScaleX = b.scaleX;
            b.worldScaleY = b.scaleY;
            b.worldRotation = b.appliedRotation;
        }
        // worldRotation itself stays an unflipped y-up angle, which is what the IK code and the
        // children's sums work with. Flips enter only through the matrix.
        float r = b.worldRotation * kDegRad;
        float c = std::cos(r), s = std::sin(r);
        // The first column is the bone's x axis in the world, the second its y axis. Each row
        // yields one world coordinate, so negating a row mirrors that coordinate. At rotation 90
        // and scale 1, m10 is 1, and becomes -1 with y down.
        b.m00 = c * b.worldScaleX;
        b.m10 = s * b.worldScaleX;
        b.m01 = -s * b.worldScaleY;
        b.m11 = c * b.worldScaleY;
        if (flipX) b.m00 = -b.m00, b.m01 = -b.m01;
        if (flipY != g_yDown) b.m10 = -b.m10, b.m11 = -b.m11;
    }
}

void Skeleton::SetToSetupPose() {
    SetBonesToSetupPose();
    SetSlotsToSetupPose();
}

void Skeleton::SetBonesToSetupPose() {
    for (auto& b : bones) b->SetToSetupPose();
    // Ik timelines change these live copies, so they go back to the data's values together with
    // the bones.
    for (IkConstraint& c : ikConstraints) c.mix = c.data->mix, c.bendDirection = c.data->bendDirection;
}

void Skeleton::SetSlotsToSetupPose() {
    // Rebuilding the list undoes a draw order timeline. It also gives drawOrder one entry per
    // slot, which Timeline::Apply needs when it writes by position.
    drawOrder.clear();
    for (size_t i = 0; i < slots.size(); ++i) {
        Slot& s = *slots[i];
        drawOrder.push_back(&s);
        s.r = s.data->r, s.g = s.data->g, s.b = s.data->b, s.a = s.data->a;
        s.deformAttachment = nullptr;
        s.deform.clear();
        // Looked up through the current skin and then the default one, so the result depends on
        // the skin set at this moment. A name found in neither leaves the slot empty.
        s.attachment = s.data->attachmentName.empty() ? nullptr : GetAttachment(int(i), s.data->attachmentName);
    }
}

Bone* Skeleton::FindBone(const std::string& name) const {
    for (auto& b : bones)
        if (b->data->name == name) return b.get();
    return nullptr;
}

Slot* Skeleton::FindSlot(const std::string& name) const {
    int i = FindSlotIndex(name);
    return i < 0 ? nullptr : slots[size_t(i)].get();
}

// The data's index fits the posed slots because the constructor makes one slot per SlotData in the
// same order.
int Skeleton::FindSlotIndex(const std::string& name) const { return data->FindSlotIndex(name); }

bool Skeleton::SetSkinByName(const std::string& name) {
    Skin* s = data->FindSkin(name);
    if (!s) return false;
    SetSkin(s);
    return true;
}

void Skeleton::SetSkin(Skin* newSkin) {
    // Slots showing an attachment of the old skin take the new skin's attachment of the same name.
    if (skin && newSkin) {
        for (auto& e : skin->entries) {
            int slot = e.first.first;
            if (slot < 0 || size_t(slot) >= slots.size()) continue;
            if (slots[size_t(slot)]->attachment == e.second.get()) {
                // If the new skin has no attachment of that name, the slot goes on showing the old
                // skin's.
                Attachment* a = newSkin->Get(slot, e.first.second);
                if (a) slots[size_t(slot)]->attachment = a;
            }
        }
    }
    // Without a skin before, slots take the new skin's attachment of their setup name.
    if (!skin && newSkin) {
        for (size_t i = 0; i < slots.size(); ++i) {
            const std::string& name = slots[i]->data->attachmentName;
            if (name.empty()) continue;
            if (Attachment* a = newSkin->Get(int(i), name)) slots[i]->attachment = a;
        }
    }
    // Assigned last, since both branches above test the previous skin. Passing null leaves the
    // shown attachments alone, and later lookups use only the default skin.
    skin = newSkin;
}

Attachment* Skeleton::GetAttachment(int slotIndex, const std::string& name) const {
    if (skin)
        if (Attachment* a = skin->Get(slotIndex, name)) return a;
    return data->defaultSkin ? data->defaultSkin->Get(slotIndex, name) : nullptr;
}

// The caller provides out with room for two floats per point. The slot's bone must be set.
void ComputeWorldVertices(const Attachment& a, const Skeleton& skeleton, const Slot& slot, float* out) {
    const Bone& bone = *slot.bone;
    // The skeleton's own position is added after the bone matrix, so flips do not mirror it.
    float x = skeleton.x + bone.worldX, y = skeleton.y + bone.worldY;
    auto put = [&](const float* local, int count) {
        for (int i = 0; i < count * 2; i += 2) {
            float vx = local[i], vy = local[i + 1];
            out[i] = vx * bone.m00 + vy * bone.m01 + x;
            out[i + 1] = vx * bone.m10 + vy * bone.m11 + y;
        }
    };
    // Offsets of a deform timeline, when they are for this attachment.
    const float* deform =
        slot.deformAttachment == &a && !slot.deform.empty() && slot.deform.size() == a.DeformSize() ? slot.deform.data()
                                                                                                  : nullptr;
    switch (a.kind) {
    case AttachmentKind::Region: put(a.offset, 4); break;
    case AttachmentKind::Mesh:
        if (deform) {
            // The offsets go onto a copy because the attachment belongs to the skeleton data,
            // whose setup vertices must stay unchanged.
            std::vector<float> moved(a.vertices);
            for (size_t i = 0; i < moved.size(); ++i) moved[i] += deform[i];
            put(moved.data(), a.vertexCount());
            break;
        }
        put(a.vertices.data(), a.vertexCount());
        break;
    case AttachmentKind::BoundingBox: put(a.vertices.data(), a.vertexCount()); break;
    case AttachmentKind::SkinnedMesh: {
        // b walks the bone list and w the weight triples. The list holds a count and then that
        // many bone indices per vertex: 2, 0, 3, 1, 0 means bones 0 and 3 for the first vertex and
        // bone 0 for the second.
        size_t b = 0, w = 0;
        int count = a.vertexCount();
        for (int v = 0; v < count && b < a.bones.size(); ++v) {
            int n = a.bones[b++];
            float wx = 0, wy = 0;
            for (int k = 0; k < n && b < a.bones.size() && w + 2 < a.weights.size(); ++k, w += 3) {
                size_t bi = size_t(a.bones[b++]);
                // The loop step still moves w on by 3, so the weights of the following bones stay
                // in line.
                if (bi >= skeleton.bones.size()) continue;
                const Bone& bn = *skeleton.bones[bi];
                float vx = a.weights[w], vy = a.weights[w + 1], weight = a.weights[w + 2];
                // Weights come in threes and offsets in twos: the third influence starts at w = 6
                // and its offsets at 4 and 5. They are added before the bone matrix, so they are
                // in that bone's space.
                if (deform) vx += deform[w / 3 * 2], vy += deform[w / 3 * 2 + 1];
                wx += (vx * bn.m00 + vy * bn.m01 + bn.worldX) * weight;
                wy += (vx * bn.m10 + vy * bn.m11 + bn.worldY) * weight;
            }
            // Added once per vertex and not scaled by the weights.
            out[v * 2] = wx + skeleton.x;
            out[v * 2 + 1] = wy + skeleton.y;
        }
        break;
    }
    }
}

// ---- timelines and animations ----

float BezierAt(float cx1, float cy1, float cx2, float cy2, float x) {
    // x(t) rises from 0 to 1 when the control x values lie in [0, 1]: find t by bisection.
    auto coord = [](float c1, float c2, float t) {
        float u = 1 - t;
        return 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t;
    };
    // Only the x controls are clamped, since bisection needs an x that never falls. The y controls
    // are free, so the result may go below 0 or above 1 and overshoot the next key.
    cx1 = std::clamp(cx1, 0.0f, 1.0f), cx2 = std::clamp(cx2, 0.0f, 1.0f);
    float lo = 0, hi = 1;
    // A fixed number of halvings, so the loop ends for every input. With controls (0.25, 0) and
    // (0.75, 0), x = 0.5 is met at t = 0.5 and the curve returns 0.125, a slow start.
    for (int i = 0; i < 40; ++i) {
        float mid = (lo + hi) / 2;
        if (coord(cx1, cx2, mid) < x)
            lo = mid;
        else
            hi = mid;
    }
    return coord(cy1, cy2, (lo + hi) / 2);
}

float Timeline::Percent(int f, float time) const {
    size_t k = size_t(f);
    if (k + 1 >= times.size() || curves[k] == CurveKind::Stepped) return 0;
    float span = times[k + 1] - times[k];
    // Keys at 1 and 3 with time 1.5 give 0.25. Two keys at the same time have no span, and 0
    // avoids the division.
    float linear = span > 0 ? std::clamp((time - times[k]) / span, 0.0f, 1.0f) : 0;
    if (curves[k] != CurveKind::Bezier) return linear;
    // The array has four values for every frame, linear ones included, or this index would miss.
    const float* c = &beziers[k * 4];
    return BezierAt(c[0], c[1], c[2], c[3], linear);
}

void Timeline::Apply(Skeleton& sk, float time, float alpha) const {
    // Before its first key a timeline leaves the pose as it finds it, rather than setting the
    // setup value. After this check f is at least 0.
    if (kind == TimelineKind::Event || times.empty() || time < times[0]) return;
    int f = FrameAt(times, time);
    int last = int(times.size()) - 1;
    // Past the last key, or on a stepped one, the value of frame f is held and no next frame is
    // read.
    bool between = f < last && curves[size_t(f)] != CurveKind::Stepped;
    float percent = between ? Percent(f, time) : 0;
    switch (kind) {
    case TimelineKind::Rotate: {
        // The cast turns a negative index into a huge one, so a single comparison covers both
        // ends.
        if (size_t(index) >= sk.bones.size()) return;
        Bone& b = *sk.bones[size_t(index)];
        float v = values[size_t(f)];
        // Goes the short way between keys: halfway from 170 to -170 is 180, not 0.
        if (between) v += WrapAngle(values[size_t(f + 1)] - v) * percent;
        // Keys are offsets from the setup rotation, and alpha moves the current value toward the
        // sum. Setup 30, key 20, current 10 and alpha 0.5 give 10 + 40 * 0.5 = 30.
        b.rotation += WrapAngle(b.data->rotation + v - b.rotation) * alpha;
        break;
    }
    case TimelineKind::Translate:
    case TimelineKind::Scale: {
        if (size_t(index) >= sk.bones.size()) return;
        Bone& b = *sk.bones[size_t(index)];
        float vx = values[size_t(f) * 2], vy = values[size_t(f) * 2 + 1];
        if (between) {
            vx += (values[size_t(f + 1) * 2] - vx) * percent;
            vy += (values[size_t(f + 1) * 2 + 1] - vy) * percent;
        }
        // Translation keys add to the setup position, while scale keys multiply the setup scale,
        // so a key of 1 means the setup size.
        if (kind == TimelineKind::Translate) {
            b.x += (b.data->x + vx - b.x) * alpha;
            b.y += (b.data->y + vy - b.y) * alpha;
        } else {
            b.scaleX += (b.data->scaleX * vx - b.scaleX) * alpha;
            b.scaleY += (b.data->scaleY * vy - b.scaleY) * alpha;
        }
        break;
    }
    case TimelineKind::Color: {
        if (size_t(index) >= sk.slots.size()) return;
        Slot& s = *sk.slots[size_t(index)];
        float c[4];
        for (int k = 0; k < 4; ++k) {
            c[k] = values[size_t(f) * 4 + size_t(k)];
            if (between) c[k] += (values[size_t(f + 1) * 4 + size_t(k)] - c[k]) * percent;
        }
        // Colour keys are absolute and replace the slot's setup colour instead of combining with
        // it.
        s.r += (c[0] - s.r) * alpha, s.g += (c[1] - s.g) * alpha;
        s.b += (c[2] - s.b) * alpha, s.a += (c[3] - s.a) * alpha;
        break;
    }
    case TimelineKind::Attachment: {
        if (size_t(index) >= sk.slots.size()) return;
        const std::string& name = names[size_t(f)];
        // An attachment cannot be blended, so it switches in full whatever alpha is. An empty name
        // hides the slot's attachment.
        sk.slots[size_t(index)]->attachment = name.empty() ? nullptr : sk.GetAttachment(index, name);
        break;
    }
    case TimelineKind::Ik: {
        if (size_t(index) >= sk.ikConstraints.size()) return;
        IkConstraint& c = sk.ikConstraints[size_t(index)];
        float mix = values[size_t(f) * 2];
        if (between) mix += (values[size_t(f + 1) * 2] - mix) * percent;
        c.mix += (mix - c.mix) * alpha;
        // The bend is a sign with nothing between its two values, so it comes from frame f alone
        // and ignores alpha.
        c.bendDirection = values[size_t(f) * 2 + 1] < 0 ? -1 : 1;
        break;
    }
    case TimelineKind::Deform: {
        if (size_t(index) >= sk.slots.size()) return;
        Slot& s = *sk.slots[size_t(index)];
        // Offsets fit only the attachment they were made for. Timelines run in list order, so an
        // attachment timeline placed earlier in the animation has already switched the slot here.
        if (s.attachment != attachment) return;
        const std::vector<float>& from = deforms[size_t(f)];
        std::vector<float> now(from);
        if (between) {
            const std::vector<float>& to = deforms[size_t(f + 1)];
            for (size_t i = 0; i < now.size(); ++i) now[i] += (to[i] - now[i]) * percent;
        }
        // Blending needs existing offsets for the same attachment. Without them the new ones are
        // set at full strength, whatever alpha is.
        if (alpha < 1 && s.deformAttachment == attachment && s.deform.size() == now.size())
            for (size_t i = 0; i < now.size(); ++i) now[i] = s.deform[i] + (now[i] - s.deform[i]) * alpha;
        s.deformAttachment = attachment;
        s.deform = std::move(now);
        break;
    }
    case TimelineKind::Event: break;
    case TimelineKind::DrawOrder: {
        const std::vector<int>& order = orders[size_t(f)];
        if (order.empty()) {
            sk.drawOrder.clear();
            for (auto& s : sk.slots) sk.drawOrder.push_back(s.get());
        } else if (order.size() == sk.slots.size()) {
            // order[k] is the index of the slot drawn in place k. A list of any other length is
            // ignored and the present order stays.
            for (size_t k = 0; k < order.size(); ++k) sk.drawOrder[k] = sk.slots[size_t(order[k])].get();
        }
        break;
    }
    }
}

void Animation::Apply(Skeleton& skeleton, float time, bool loop, float alpha) const {
    // With a duration of 2, time 5 poses at 1, and a time of exactly 2 poses at 0. Without
    // looping, a time past the end holds the last keys.
    if (loop && duration > 0) time = std::fmod(time, duration);
    for (const Timeline& t : timelines) t.Apply(skeleton, time, alpha);
}

void Animation::Events(float lastTime, float time, bool loop, std::vector<const Event*>* out) const {
    // A negative lastTime marks the first update, which goes on even if no time has passed, so
    // that keys at 0 are still reported.
    if (time <= lastTime && lastTime >= 0) return;
    // Keys in (from, to]; the very first update also takes the keys at its start.
    auto collect = [&](float from, float to, bool withFrom) {
        for (const Timeline& t : timelines) {
            if (t.kind != TimelineKind::Event) continue;
            for (const Event& e : t.events)
                if ((e.time > from || (withFrom && e.time == from)) && e.time <= to) out->push_back(&e);
        }
    };
    bool first = lastTime < 0;
    float from = std::max(lastTime, 0.0f);
    if (!loop || duration <= 0) {
        collect(from, std::min(time, duration), first);
        return;
    }
    // Counts how often the loop's end was crossed. With duration 2, going from 1.5 to 2.5 gives 1
    // - 0 = 1, so the keys in (1.5, 2] are taken and then those from 0 to 0.5.
    double laps = std::floor(double(time) / duration) - std::floor(double(from) / duration);
    float a = std::fmod(from, duration), b = std::fmod(time, duration);
    if (laps < 1) {
        collect(a, b, first);
        return;
    }
    collect(a, duration, first); // to the loop's end, then from its start again
    // The start is included here because a key at time 0 lies outside the half-open range and
    // would otherwise be missed on the new lap.
    collect(0, b, true);
}

// ---- animation state ----

bool AnimationStateData::SetMixByName(const std::string& from, const std::string& to, float duration) {
    const Animation* a = data->FindAnimation(from);
    const Animation* b = data->FindAnimation(to);
    if (!a || !b) return false;
    SetMix(a, b, duration);
    return true;
}

// The pair is ordered: a mix from one animation to another says nothing about the way back.
// Setting it again replaces the duration.
void AnimationStateData::SetMix(const Animation* from, const Animation* to, float duration) {
    mixes[{from, to}] = duration;
}

float AnimationStateData::GetMix(const Animation* from, const Animation* to) const {
    auto it = mixes.find({from, to});
    // A stored 0 counts as an entry, so it can switch mixing off for one pair despite a larger
    // default.
    return it == mixes.end() ? defaultMix : it->second;
}

void AnimationState::Update(float delta) {
    for (auto& t : tracks) {
        if (!t) continue;
        // lastTime serves here as the sign of a track not yet updated; -1 tells Events to include
        // the keys at the start.
        float before = t->lastTime < 0 ? -1 : t->time;
        t->lastTime = t->time;
        t->time += delta;
        if (t->animation) t->animation->Events(before, t->time, t->loop, &events);
        // The outgoing animation keeps moving while it fades, but its event keys are no longer
        // collected.
        if (t->previous) {
            t->previous->time += delta;
            t->mixTime += delta;
        }
    }
}

void AnimationState::Apply(Skeleton& skeleton) {
    for (auto& t : tracks) {
        if (!t || !t->animation) continue;
        if (!t->previous) {
            t->animation->Apply(skeleton, t->time, t->loop, 1);
            continue;
        }
        // The outgoing animation is posed at full strength first, and the new one is then blended
        // over it. Tracks run in ascending order, so a later one writes over what earlier ones
        // set.
        t->previous->animation->Apply(skeleton, t->previous->time, t->previous->loop, 1);
        // 0.1 seconds into a mix of 0.4 gives an alpha of 0.25.
        float alpha = t->mixDuration > 0 ? t->mixTime / t->mixDuration : 1;
        if (alpha >= 1) {
            alpha = 1;
            // The old entry is dropped once the new one reaches full strength, so from the next
            // call the track takes the short path above.
            t->previous.reset();
        }
        t->animation->Apply(skeleton, t->time, t->loop, alpha);
    }
}

TrackEntry* AnimationState::SetAnimation(int track, const Animation* animation, bool loop) {
    if (track < 0 || track >= kMaxTracks || !animation) return nullptr;
    if (size_t(track) >= tracks.size()) tracks.resize(size_t(track) + 1);
    auto entry = std::make_unique<TrackEntry>();
    entry->animation = animation;
    entry->loop = loop;
    // The reference is taken after the resize, which may move the table's entries.
    std::unique_ptr<TrackEntry>& current = tracks[size_t(track)];
    if (current && current->animation) {
        float mix = data->GetMix(current->animation, animation);
        if (mix > 0) {
            // Cuts the chain to one outgoing entry: changing animation in the middle of a mix
            // drops the oldest at once.
            current->previous.reset();
            entry->previous = std::move(current);
            entry->mixDuration = mix;
        }
    }
    // Without a mix this destroys the old entry, so a pointer returned for it earlier must not be
    // used again.
    current = std::move(entry);
    return current.get();
}

bool AnimationState::SetAnimationByName(int track, const std::string& name, bool loop) {
    return SetAnimation(track, data->data->FindAnimation(name), loop) != nullptr;
}

void AnimationState::ClearTrack(int track) {
    // Resets the entry instead of erasing it, so the other tracks keep their numbers. The skeleton
    // stays in its last pose.
    if (track >= 0 && size_t(track) < tracks.size()) tracks[size_t(track)].reset();
}

void AnimationState::ClearTracks() { tracks.clear(); }

const Animation* AnimationState::AnimationOf(int track) const {
    if (track < 0 || size_t(track) >= tracks.size() || !tracks[size_t(track)]) return nullptr;
    return tracks[size_t(track)]->animation;
}

// ---- bounds ----

void Bounds::Update(const Skeleton& skeleton, bool updateBox) {
    // boxes and polygons are filled in step: the hit tests use a polygon's index to find its
    // attachment.
    boxes.clear();
    polygons.clear();
    // Starts inside out so that the first point sets all four sides. Without updateBox it stays so
    // when there are polygons, and AabbContainsPoint then finds no point inside.
    minX = minY = 1e30f;
    maxX = maxY = -1e30f;
    for (auto& s : skeleton.slots) {
        Attachment* a = s->attachment;
        if (!a || a->kind != AttachmentKind::BoundingBox) continue;
        boxes.push_back(a);
        std::vector<float> poly(size_t(a->vertexCount()) * 2);
        ComputeWorldVertices(*a, skeleton, *s, poly.data());
        if (updateBox)
            for (size_t i = 0; i < poly.size(); i += 2) {
                minX = std::min(minX, poly[i]), maxX = std::max(maxX, poly[i]);
                minY = std::min(minY, poly[i + 1]), maxY = std::max(maxY, poly[i + 1]);
            }
        polygons.push_back(std::move(poly));
    }
    if (polygons.empty()) minX = minY = maxX = maxY = 0;
}

bool Bounds::AabbContainsPoint(float x, float y) const {
    return !polygons.empty() && x >= minX && x <= maxX && y >= minY && y <= maxY;
}

bool PolygonContainsPoint(const std::vector<float>& p, float x, float y) {
    size_t n = p.size() / 2;
    // Counts the edges crossed to the left of the point, an odd count meaning inside. In the
    // square from (0,0) to (4,4), the point (1,2) has only the left edge on that side.
    bool inside = false;
    // j trails i by one and starts at the last point, which closes the polygon. With no points n -
    // 1 wraps round, but the loop body never runs.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        float xi = p[i * 2], yi = p[i * 2 + 1], xj = p[j * 2], yj = p[j * 2 + 1];
        // One end is compared strictly and the other not, so a corner level with the point counts
        // once for an edge passing through. Horizontal edges fail both tests, which keeps the
        // division below from having a zero divisor.
        if ((yi < y && yj >= y) || (yj < y && yi >= y))
            if (xi + (y - yi) / (yj - yi) * (xj - xi) < x) inside = !inside;
    }
    return inside;
}

namespace {
float Cross(float ax, float ay, float bx, float by, float cx, float cy) {
    // Positive when c lies to the left of the line from a to b with y up, negative to the right,
    // and 0 when the three are in line.
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}
// Only a bounding-box test, so it is meaningful just for a point already known to lie on the line,
// as after a zero Cross.
bool OnSegment(float ax, float ay, float bx, float by, float px, float py) {
    return std::min(ax, bx) <= px && px <= std::max(ax, bx) && std::min(ay, by) <= py && py <= std::max(ay, by);
}
bool SegmentsMeet(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4) {
    float d1 = Cross(x3, y3, x4, y4, x1, y1), d2 = Cross(x3, y3, x4, y4, x2, y2);
    float d3 = Cross(x1, y1, x2, y2, x3, y3), d4 = Cross(x1, y1, x2, y2, x4, y4);
    // A proper crossing: each segment has the other's ends strictly on opposite sides. The zero
    // cases below add touching ends and overlapping segments on one line.
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
    if (d1 == 0 && OnSegment(x3, y3, x4, y4, x1, y1)) return true;
    if (d2 == 0 && OnSegment(x3, y3, x4, y4, x2, y2)) return true;
    if (d3 == 0 && OnSegment(x1, y1, x2, y2, x3, y3)) return true;
    if (d4 == 0 && OnSegment(x1, y1, x2, y2, x4, y4)) return true;
    return false;
}
} // namespace

// Tests the outline only. A segment lying wholly inside the polygon meets no edge and gives false.
bool PolygonIntersectsSegment(const std::vector<float>& p, float x1, float y1, float x2, float y2) {
    size_t n = p.size() / 2;
    for (size_t i = 0, j = n - 1; i < n; j = i++)
        if (SegmentsMeet(x1, y1, x2, y2, p[j * 2], p[j * 2 + 1], p[i * 2], p[i * 2 + 1])) return true;
    return false;
}

// Works on the polygons of the last Update, which are in slot order rather than draw order, so
// that order decides between overlapping boxes.
Attachment* Bounds::ContainsPoint(float x, float y) const {
    for (size_t i = 0; i < polygons.size(); ++i)
        if (PolygonContainsPoint(polygons[i], x, y)) return boxes[i];
    return nullptr;
}

Attachment* Bounds::IntersectsSegment(float x1, float y1, float x2, float y2) const {
    for (size_t i = 0; i < polygons.size(); ++i)
        if (PolygonIntersectsSegment(polygons[i], x1, y1, x2, y2)) return boxes[i];
    return nullptr;
}

} // namespace skel
