// In-app purchases: the store-status machine, the deferred requests, the store's replies delivered as
// event 66, and the product and purchase tables the game reads.
#include <json-c/json.h>
#include <strings.h>

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bindings/builtin_args.h"
#include "bindings/check_args.h"
#include "bindings/family.h"
#include "bindings/iap_records.h"
#include "bindings/iap_store.h"
#include "bindings/registry.h"
#include "bindings/service_routines.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "foundation/console.h"
#include "runtime/step_events.h"
#include "script/error.h"

namespace {

// The number of a deferred request is printed to the console when it runs, so 1 in that message is
// an acquire.
enum RequestType { kActivate = 0, kAcquire = 1, kConsume = 2, kDetails = 3, kRestore = 4 };
// These numbers reach the game as the "type" entry of the event's map, so changing one changes
// what scripts see.
enum ReplyType { kReplyStatus = 0, kReplyDetails = 1, kReplyPurchase = 2, kReplyConsume = 3, kReplyRestore = 4 };
// Scripts read these values through iap_status. A normal run goes from -2 to 0 on activation, to 1
// when the store answers 0, to 2 during an acquire and back to 1 after its reply. The two negative
// states accept nothing but an activation.
enum Status { kNotActivated = -2, kUnavailable = -1, kActivating = 0, kIdle = 1, kBusy = 2, kRestoring = 3 };
constexpr int kIapEvent = 66;

// Holds its own copies of the texts, because a deferred request outlives the script call that made
// it. Only an acquire sets purchaseIndex; the other requests leave it at -1.
struct Request {
    explicit Request(int t, std::string p = {}, std::string pay = {}, int index = -1)
        : type(t), product(std::move(p)), payload(std::move(pay)), purchaseIndex(index) {}
    int type;
    std::string product, payload;
    int purchaseIndex;
};

// Drops the one reference a Reply holds. json_object_put frees the object, with its children, when
// that was the last reference.
struct JsonRelease {
    void operator()(json_object* o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, JsonRelease>;

// Can be moved but not copied, since json has a single owner. Depending on type, either number or
// json carries the answer.
struct Reply {
    int type;
    double number = 0; // status or restore result
    Json json;         // product, purchase and consume replies
};

// Has no lock of its own, so it belongs to the thread that runs the built-ins and
// IAP_ProcessEvents. Store threads may only add to g_replies.
struct State {
    int status = kNotActivated;
    std::vector<IAPProduct> products;
    // A script keeps the position in this vector as its purchase index, so entries are emptied
    // rather than erased: erasing one would shift the indices after it.
    std::vector<std::unique_ptr<IAPPurchase>> purchases; // null: a slot freed by a consume
    std::deque<Request> deferred;
    int dataHandle = -1;
};
State g_iap;

std::mutex g_replyLock; // "comsiapevents": stores answer from their own threads
std::deque<Reply> g_replies;

// Stands in when no store is set. It answers an activation with -1, which moves the status to
// kUnavailable; Submit then ignores the other requests, so their empty bodies leave nobody
// waiting.
class NullStore : public IAPStore {
public:
    void Activate() override { IAP_PostStatus(-1); }
    void Acquire(const char*, int, const char*) override {}
    void Consume(const char*) override {}
    void ProductDetails(const char*) override {}
    void Restore() override {}
};
NullStore g_nullStore;
IAPStore* g_store = &g_nullStore;

void Billing(const char* format, const char* text = nullptr) { g_SecondConsole->Output(format, text); }

void Queue(Reply reply) {
    std::lock_guard<std::mutex> hold(g_replyLock);
    g_replies.push_back(std::move(reply));
}

// Parses on the caller's thread, so malformed text is refused at once and false means that no
// event will follow. The literal text null also parses to a null pointer and is refused in the
// same way.
bool QueueJson(int type, const char* text, const char* malformed) {
    const char* t = text ? text : "";
    json_tokener_error error = json_tokener_success;
    json_object* parsed = json_tokener_parse_verbose(t, &error); // null for a text cut short too
    if (!parsed) {
        g_SecondConsole->Output(malformed, t);
        return false;
    }
    Queue({type, 0, Json(parsed)});
    return true;
}

// Sets the status before calling the store, so the machine is already waiting when an answer
// comes. A store that answers inside the call only queues a reply; the status moves again in
// IAP_ProcessEvents.
void Execute(const Request& r) {
    switch (r.type) {
    case kActivate:
        g_iap.status = kActivating;
        g_store->Activate();
        break;
    case kAcquire:
        g_iap.status = kBusy;
        g_store->Acquire(r.product.c_str(), r.purchaseIndex, r.payload.c_str());
        break;
    case kConsume:
        g_iap.status = kBusy;
        g_store->Consume(r.product.c_str());
        break;
    case kDetails:
        g_iap.status = kBusy;
        g_store->ProductDetails(r.product.c_str());
        break;
    case kRestore:
        g_iap.status = kRestoring;
        g_store->Restore();
        break;
    default:
        g_iap.status = kIdle;
        break;
    }
}

// Decides by status whether a request runs, waits or is dropped. During activation or another
// request it joins the deferred queue; when idle it runs at once; during a restore it is dropped
// with no message.
void Submit(Request r) {
    switch (g_iap.status) {
    case kNotActivated:
    case kUnavailable:
        if (r.type == kActivate)
            Execute(r);
        else
            Billing("BILLING: Request ignored; Store is not available\n");
        break;
    case kActivating:
    case kBusy:
        Billing("BILLING: Request deferred, store isn't available right now\n");
        g_iap.deferred.push_back(std::move(r));
        break;
    case kIdle:
        if (r.type == kActivate)
            Billing("BILLING: Activate request ignored; Store has already loaded\n");
        else
            Execute(r);
        break;
    default: // a restore is under way
        break;
    }
}

// Gives the first product whose id matches exactly, case included, or -1. A null id and products
// without an id match nothing, so callers may dereference the id of the product found.
int FindProduct(const char* id) {
    for (size_t i = 0; i < g_iap.products.size(); ++i)
        if (g_iap.products[i].id && id && *g_iap.products[i].id == id) return static_cast<int>(i);
    return -1;
}

// Reuses the first emptied slot before growing. With slots 0, 1 and 2 and slot 1 consumed, the
// next purchase gets 1 and the one after it gets 3.
int NewPurchase() {
    for (size_t i = 0; i < g_iap.purchases.size(); ++i) {
        if (!g_iap.purchases[i]) {
            g_iap.purchases[i] = std::make_unique<IAPPurchase>();
            return static_cast<int>(i);
        }
    }
    g_iap.purchases.push_back(std::make_unique<IAPPurchase>());
    return static_cast<int>(g_iap.purchases.size()) - 1;
}

IAPPurchase* PurchaseAt(int index) {
    return index >= 0 && index < static_cast<int>(g_iap.purchases.size()) ? g_iap.purchases[index].get() : nullptr;
}

// Two absent texts do not count as equal; otherwise a purchase with no order id would match any
// reply that lacks one.
bool SameText(const std::optional<std::string>& a, const std::optional<std::string>& b, bool anyCase) {
    if (!a || !b) return false;
    return anyCase ? strcasecmp(a->c_str(), b->c_str()) == 0 : *a == *b;
}

// Runs at most one deferred request. That request makes the store busy again, so its own reply
// releases the next one: three waiting requests need three replies, and they go in the order they
// were made.
void StoreFree() {
    g_iap.status = kIdle;
    if (g_iap.deferred.empty()) return;
    // The request is moved out before the pop, which destroys the queue's element.
    Request next = std::move(g_iap.deferred.front());
    g_iap.deferred.pop_front();
    g_SecondConsole->Output("BILLING: Executing deferred request=%d\n", next.type);
    Execute(next);
}

// The key is added in both cases, so a handler finds either a string or the real 0 and can tell
// them apart by kind.
void SetText(int map, const char* key, const std::optional<std::string>& text) {
    if (text)
        DsMapAddString(map, key, text->c_str());
    else
        DsMapAddReal(map, key, 0);
}

// Merges the store's description into the product with the same id, or appends a new product when
// there is none. A reply without an id changes no product and reports index -1.
void ReadProductReply(int map, json_object* json) {
    IAPProduct read;
    read.ReadJson(json);
    int index = -1;
    if (read.id) {
        index = FindProduct(read.id->c_str());
        if (index < 0) {
            g_iap.products.emplace_back();
            index = static_cast<int>(g_iap.products.size()) - 1;
        }
        g_iap.products[index].Assign(read);
        // Stops iap_product_details from asking the store about this product again.
        g_iap.products[index].verified = true;
    }
    SetText(map, "product", read.id);
    DsMapAddReal(map, "index", index);
}

// Finds the slot a purchase belongs to in falling order of certainty: the index in the reply, the
// order id, a purchase of the same product in state 0, and last a new slot. Each search runs only
// while slot is still -1, so the first hit wins.
void ReadPurchaseReply(int map, json_object* json) {
    IAPPurchase read;
    int jsonIndex = read.ReadJson(json);
    int slot = jsonIndex;
    if (read.product) {
        slot = -1;
        // The index is trusted only if that slot exists and holds the same product, ignoring case.
        // For an acquire given slot 2, a reply with index 2 and the same product updates slot 2.
        if (IAPPurchase* p = PurchaseAt(jsonIndex); p && SameText(p->product, read.product, true)) slot = jsonIndex;
        for (size_t i = 0; slot < 0 && i < g_iap.purchases.size(); ++i)
            if (g_iap.purchases[i] && SameText(g_iap.purchases[i]->order, read.order, false))
                slot = static_cast<int>(i);
        for (size_t i = 0; slot < 0 && i < g_iap.purchases.size(); ++i)
            if (g_iap.purchases[i] && g_iap.purchases[i]->state == 0 &&
                SameText(g_iap.purchases[i]->product, read.product, false))
                slot = static_cast<int>(i);
        if (slot < 0) slot = NewPurchase();
        g_iap.purchases[slot]->Assign(read);
    }
    DsMapAddReal(map, "index", slot);
    DsMapAddReal(map, "response", read.response);
}

void ReadConsumeReply(int map, json_object* json) {
    std::optional<std::string> product, token;
    bool consumed = false;
    if (json && json_object_is_type(json, json_type_object)) {
        json_object_object_foreach(json, key, value) {
            // json-c gives a boolean as the text "true" or "false", so consumed may come as a
            // boolean or a string. A JSON null gives a null pointer, hence the checks below.
            const char* text = json_object_get_string(value);
            if (strcasecmp(key, "productId") == 0 && text)
                product = text;
            else if (strcasecmp(key, "token") == 0 && text)
                token = text;
            else if (strcasecmp(key, "consumed") == 0)
                consumed = text && strcasecmp(text, "true") == 0;
        }
    }
    if (product && consumed) {
        Billing("BILLING(R): Product %s has been consumed\n", product->c_str());
        for (size_t i = 0; i < g_iap.purchases.size(); ++i) {
            IAPPurchase* p = g_iap.purchases[i].get();
            // The check that p->token is set matters: two empty optionals compare equal, so
            // without it a purchase with no token would match a reply with no token.
            if (p && p->product == product && p->token && p->token == token) {
                g_SecondConsole->Output("BILLING(R): Invalidating purchase %d\n", static_cast<int>(i));
                g_iap.purchases[i].reset();
            }
        }
    }
    SetText(map, "product", product);
    DsMapAddReal(map, "consumed", consumed ? 1 : 0);
}

// Fills the event's map and moves the state machine before the game sees the event, so a handler
// that calls iap_status reads the new status.
void HandleReply(int map, const Reply& reply) {
    switch (reply.type) {
    case kReplyStatus:
        DsMapAddReal(map, "status", reply.number);
        if (reply.number != 0)
            g_iap.status = kUnavailable;
        else
            StoreFree();
        break;
    case kReplyDetails:
        ReadProductReply(map, reply.json.get());
        // Only a status reply may end an activation. Product details that arrive during it are
        // stored without starting a deferred request too early.
        if (g_iap.status != kActivating) StoreFree();
        break;
    case kReplyPurchase:
        ReadPurchaseReply(map, reply.json.get());
        // A restore can bring several purchases before its own result, so they must not end it;
        // the restore reply does that.
        if (g_iap.status != kActivating && g_iap.status != kRestoring) StoreFree();
        break;
    case kReplyConsume:
        ReadConsumeReply(map, reply.json.get());
        StoreFree();
        break;
    case kReplyRestore:
        DsMapAddReal(map, "result", reply.number);
        StoreFree();
        break;
    default:
        break;
    }
}

// --- the built-ins ---

bool IsMapHandle(const VMValue& v) { return VMValue_Kind(v) == VALUE_REAL && v.val >= 0; }

// Entries that are not non-negative reals are skipped, so a product's index can be lower than its
// position in the list.
void LoadProductsFromList(int handle) {
    CDS_List* list = g_DsListPool.Get(handle);
    if (!list) return;
    for (int i = 0; i < list->Size(); ++i) {
        const VMValue* v = list->FindValue(i);
        if (!v || !IsMapHandle(*v)) continue;
        g_iap.products.emplace_back();
        g_iap.products.back().ReadDsMap(Value_TruncInt32(v->val));
    }
}

void LoadProductsFromJson(VMValue& result, VMValue* text) {
    F_JsonDecode(result, nullptr, nullptr, 1, text);
    int handle = Value_TruncInt32(ValueAsReal(result));
    CDS_Map* map = g_DsMapPool.Get(handle);
    if (!map) return;
    for (VMValue* key = map->FindFirst(); key; key = map->FindNext(key)) {
        IAPProduct product;
        // The key serves as the product id before the nested map is read, so an entry without a
        // map still yields a product with an id.
        if (VMValue_Kind(*key) == VALUE_STRING) product.id = std::string(key->str ? key->str : "");
        DsMapEntry* entry = map->FindValue(key);
        if (entry && IsMapHandle(entry->value)) product.ReadDsMap(Value_TruncInt32(entry->value.val));
        g_iap.products.push_back(std::move(product));
    }
    map->Clear();
    DsMap_Destroy(handle);
}

QV_BUILTIN(F_IapActivate) {
    if (argc < 1) return;
    if (VMValue_Kind(args[0]) == VALUE_STRING)
        LoadProductsFromJson(result, &args[0]);
    else
        LoadProductsFromList(ArgTrunc(argc, args, 0));
    Submit(Request(kActivate));
}

QV_BUILTIN(F_IapStatus) { ReturnReal(result, g_iap.status); }

// The product argument of acquire and consume: a string, else the routine's report.
const char* ProductArg(int argc, VMValue* args, const char* report) {
    if (VMValue_Kind(args[0]) == VALUE_REAL) {
        ReportRuntimeError(report, false);
        return nullptr;
    }
    // Static because the returned pointer may refer to it after this function ends. The next call
    // may overwrite the text, so use or copy it before then.
    static std::string holder;
    const char* id = ArgText(argc, args, 0, &holder);
    return id ? id : "";
}

QV_BUILTIN(F_IapAcquire) {
    if (!CheckArgCount(argc, 2)) return;
    const char* id = ProductArg(argc, args, "Illegal argument to iap_acquire() - product_id must be a string");
    if (!id) return;
    int product = FindProduct(id);
    if (product < 0) {
        Billing("BILLING(R): Error, product %s does not exist\n", id);
        ReturnReal(result, -1);
        return;
    }
    // The slot is reserved before the store answers, so the script gets an index at once and the
    // store can send it back in its reply.
    int slot = NewPurchase();
    g_iap.purchases[slot]->product = g_iap.products[product].id;
    std::string payload;
    const char* text = ArgText(argc, args, 1, &payload);
    Submit(Request(kAcquire, *g_iap.products[product].id, text ? text : "", slot));
    ReturnReal(result, slot);
}

QV_BUILTIN(F_IapConsume) {
    if (!CheckArgCount(argc, 1)) return;
    const char* id = ProductArg(argc, args, "Illegal argument to iap_consume() - product_id must be a string");
    if (!id) return;
    int product = FindProduct(id);
    if (product < 0) {
        Billing("BILLING(R): Error, product %s does not exist\n", id);
        return;
    }
    Submit(Request(kConsume, *g_iap.products[product].id));
}

QV_BUILTIN(F_IapIsPurchased) {
    if (!CheckArgCount(argc, 1)) return;
    std::string holder;
    const char* id = ArgText(argc, args, 0, &holder);
    for (const auto& p : g_iap.purchases)
        if (p && p->state == 0 && p->product && id && *p->product == id) {
            ReturnReal(result, 1);
            return;
        }
}

QV_BUILTIN(F_IapEnumerateProducts) {
    if (!CheckArgCount(argc, 1)) return;
    CDS_List* list = g_DsListPool.Get(ArgRound(argc, args, 0));
    if (!list) {
        ReportRuntimeError("Data structure with index does not exist.", false);
        return;
    }
    for (const IAPProduct& p : g_iap.products) {
        // A product without an id adds an empty string, so in a list that started empty each
        // position equals the product index iap_product_details accepts.
        VMValue id = MakeString(p.id ? p.id->c_str() : "");
        list->Add(&id);
        FreeValue(&id);
    }
}

QV_BUILTIN(F_IapRestoreAll) { Submit(Request(kRestore)); }

// Takes a product index or an id. For an unverified product it asks the store, then writes what is
// known now and returns 1 without waiting; the store's answer comes later as an event.
QV_BUILTIN(F_IapProductDetails) {
    if (!CheckArgCount(argc, 2)) return;
    int index = -1;
    if (VMValue_Kind(args[0]) == VALUE_REAL) {
        int i = ArgRound(argc, args, 0);
        if (i >= 0 && i < static_cast<int>(g_iap.products.size())) index = i;
    } else {
        std::string holder;
        index = FindProduct(ArgText(argc, args, 0, &holder));
    }
    if (index < 0) return;
    if (!g_iap.products[index].verified && g_iap.products[index].id)
        Submit(Request(kDetails, *g_iap.products[index].id));
    g_iap.products[index].WriteDsMap(ArgRound(argc, args, 1));
    ReturnReal(result, 1);
}

QV_BUILTIN(F_IapPurchaseDetails) {
    if (!CheckArgCount(argc, 2)) return;
    IAPPurchase* purchase = nullptr;
    if (VMValue_Kind(args[0]) == VALUE_REAL) {
        purchase = PurchaseAt(ArgRound(argc, args, 0));
    } else {
        std::optional<std::string> order;
        std::string holder;
        // A null text leaves order empty, and SameText then matches no purchase.
        if (const char* text = ArgText(argc, args, 0, &holder)) order = text;
        for (const auto& p : g_iap.purchases)
            if (p && SameText(p->order, order, false)) {
                purchase = p.get(); // the first slot with the order id, as every other lookup
                break;
            }
    }
    if (!purchase) return;
    purchase->WriteDsMap(ArgRound(argc, args, 1));
    ReturnReal(result, 1);
}

QV_BUILTIN(F_IapDeprecated) { ShowError("IAP routine has been deprecated", true); }

// iap_store_status is a second name for iap_status. The five deprecated names stay registered, so
// a game that calls one gets a clear error message.
constexpr BuiltinEntry kIapFunctions[] = {
    {"iap_activate", 1, F_IapActivate},
    {"iap_status", 0, F_IapStatus},
    {"iap_acquire", 2, F_IapAcquire},
    {"iap_consume", 1, F_IapConsume},
    {"iap_is_purchased", 1, F_IapIsPurchased},
    {"iap_enumerate_products", 1, F_IapEnumerateProducts},
    {"iap_restore_all", 0, F_IapRestoreAll},
    {"iap_product_details", 2, F_IapProductDetails},
    {"iap_purchase_details", 2, F_IapPurchaseDetails},
    {"iap_store_status", 0, F_IapStatus},
    {"iap_event_queue", 0, F_IapDeprecated},
    {"iap_product_status", 1, F_IapDeprecated},
    {"iap_is_downloaded", 1, F_IapDeprecated},
    {"iap_product_files", 2, F_IapDeprecated},
    {"iap_files_purchased", 0, F_IapDeprecated},
};

} // namespace

void InitIAPFunctions() { RegisterFamily<kIapFunctions>(); }

IAPStore* IAP_NullStore() { return &g_nullStore; }
// The pointer is kept, not owned: the store must live until another is set. Null selects the null
// store, so g_store can be called without a check.
void IAP_SetStore(IAPStore* store) { g_store = store ? store : &g_nullStore; }

// The IAP_Post functions only queue, under the lock, so a store may call them from its own thread.
// A status of 0 means ready; any other number makes the store unavailable.
void IAP_PostStatus(int status) { Queue({kReplyStatus, static_cast<double>(status), nullptr}); }
void IAP_PostRestore(int result) { Queue({kReplyRestore, static_cast<double>(result), nullptr}); }
bool IAP_PostProductDetails(const char* json) {
    return QueueJson(kReplyDetails, json, "BILLING: FATAL ERROR Product details data malformed %s\n");
}
bool IAP_PostPurchase(const char* json) {
    return QueueJson(kReplyPurchase, json, "BILLING: FATAL ERROR Purchase data malformed %s\n");
}
bool IAP_PostConsume(const char* json) {
    return QueueJson(kReplyConsume, json, "BILLING: FATAL ERROR Consume data malformed %s\n");
}

// Delivers each queued reply as one event with a map of its own. State changes come first, then
// the handlers run, then the map is destroyed.
void IAP_ProcessEvents() {
    std::deque<Reply> replies;
    {
        std::lock_guard<std::mutex> hold(g_replyLock);
        // The swap keeps the lock short. HandleReply can start a request whose store answers at
        // once through Queue; with the lock still held, that would lock the mutex twice on one
        // thread. Such answers wait for the next call.
        replies.swap(g_replies);
    }
    for (Reply& reply : replies) {
        int map = CreateDsMap({{"type", static_cast<double>(reply.type), nullptr}});
        const DsRef made = g_DsMapPool.Ref(map); // the game may destroy it and make another in its slot
        HandleReply(map, reply);
        reply.json.reset();
        // Lets the handlers find this reply's map. The map is destroyed right after the event, so
        // the handle is good only while they run.
        g_iap.dataHandle = map;
        // Instances made by the handlers carry a later stamp and do not get this reply.
        Run_RaiseAsyncEventPerInstance(kIapEvent);
        g_DsMapPool.Destroy(made);
    }
}

int IAP_Status() { return g_iap.status; }
int IAP_DataHandle() { return g_iap.dataHandle; }

// Returns the tables, status and waiting requests to their start and drops undelivered replies.
// The chosen store stays set.
void IAP_Shutdown() {
    g_iap = State{};
    std::lock_guard<std::mutex> hold(g_replyLock);
    g_replies.clear();
}

// --- the fake store ---

void IAPFakeStore::Activate() {
    // Request is found in the class's scope here; it is a different type from the one above, whose
    // first parameter is an int.
    requests.push_back(Request{"activate", "", "", -1});
    if (autoReply) IAP_PostStatus(0);
}

// With autoReply off, the call is only recorded and the test posts its own answer. With it on, the
// first purchase gets order-1 and token-1, and the token is kept for a later Consume.
void IAPFakeStore::Acquire(const char* product, int purchaseIndex, const char* payload) {
    requests.push_back(Request{"acquire", product, payload, purchaseIndex});
    if (!autoReply) return;
    ++m_orders;
    std::string token = "token-" + std::to_string(m_orders);
    m_tokens.emplace_back(product, token);
    json_object* o = json_object_new_object();
    json_object_object_add(o, "orderId", json_object_new_string(("order-" + std::to_string(m_orders)).c_str()));
    json_object_object_add(o, "productId", json_object_new_string(product));
    json_object_object_add(o, "purchaseState", json_object_new_int(0));
    json_object_object_add(o, "purchaseToken", json_object_new_string(token.c_str()));
    json_object_object_add(o, "developerPayload", json_object_new_string(payload));
    json_object_object_add(o, "response", json_object_new_int(0));
    json_object_object_add(o, "purchaseIndex", json_object_new_int(purchaseIndex));
    // The printed text belongs to o, so it must be posted before o is released. Releasing o also
    // frees the values added to it, which it took over.
    IAP_PostPurchase(json_object_to_json_string(o));
    json_object_put(o);
}

// Consumes the oldest purchase of the product.
void IAPFakeStore::Consume(const char* product) {
    requests.push_back(Request{"consume", product, "", -1});
    if (!autoReply) return;
    std::string token;
    for (auto it = m_tokens.begin(); it != m_tokens.end(); ++it)
        if (it->first == product) {
            token = it->second;
            m_tokens.erase(it);
            break;
        }
    // With no token left for the product, the reply says "false" with an empty token, so
    // ReadConsumeReply keeps every purchase and reports consumed as 0.
    json_object* o = json_object_new_object();
    json_object_object_add(o, "productId", json_object_new_string(product));
    json_object_object_add(o, "token", json_object_new_string(token.c_str()));
    json_object_object_add(o, "consumed", json_object_new_string(token.empty() ? "false" : "true"));
    IAP_PostConsume(json_object_to_json_string(o));
    json_object_put(o);
}

void IAPFakeStore::ProductDetails(const char* product) {
    requests.push_back(Request{"details", product, "", -1});
    if (!autoReply) return;
    json_object* o = json_object_new_object();
    json_object_object_add(o, "productId", json_object_new_string(product));
    json_object_object_add(o, "title", json_object_new_string(product));
    json_object_object_add(o, "price", json_object_new_string("0.99"));
    IAP_PostProductDetails(json_object_to_json_string(o));
    json_object_put(o);
}

// Answers with the result alone and posts no purchases, so a test that needs restored purchases
// must post them itself.
void IAPFakeStore::Restore() {
    requests.push_back(Request{"restore", "", "", -1});
    if (autoReply) IAP_PostRestore(1);
}
