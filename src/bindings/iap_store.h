// In-app purchases: the store back end the family talks to, the five routines through which a store
// answers, and the family's per-step delivery of those answers (other event 66 with iap_data).
#pragma once

#include <string>
#include <vector>

// A store's operations. Answers come later, from any thread, through the IAP_Post routines.
class IAPStore {
public:
    virtual ~IAPStore() = default;
    virtual void Activate() = 0;
    virtual void Acquire(const char* product, int purchaseIndex, const char* payload) = 0;
    virtual void Consume(const char* product) = 0;
    virtual void ProductDetails(const char* product) = 0;
    virtual void Restore() = 0;
};

// This platform's store: there is none. Activation answers at once that it is unavailable.
IAPStore* IAP_NullStore();
// The store requests go to (not owned); null puts the null store back.
void IAP_SetStore(IAPStore* store);

// A store for tests and tools: records every request and, with autoReply, answers each at once as a
// working store would (activation succeeds, purchases succeed with numbered orders and tokens,
// consumes succeed, details echo the id).
class IAPFakeStore : public IAPStore {
public:
    struct Request {
        std::string operation; // "activate", "acquire", "consume", "details", "restore"
        std::string product, payload;
        int purchaseIndex = -1;
    };
    bool autoReply = true;
    std::vector<Request> requests;

    void Activate() override;
    void Acquire(const char* product, int purchaseIndex, const char* payload) override;
    void Consume(const char* product) override;
    void ProductDetails(const char* product) override;
    void Restore() override;

private:
    int m_orders = 0;
    std::vector<std::pair<std::string, std::string>> m_tokens; // product, token of each purchase
};

void IAP_PostStatus(int status);
void IAP_PostRestore(int result);
// JSON texts; a text that does not parse is reported on the console and dropped (false).
bool IAP_PostProductDetails(const char* json);
bool IAP_PostPurchase(const char* json);
bool IAP_PostConsume(const char* json);

// Once per step: every queued reply becomes event 66 for the instances that existed before it.
void IAP_ProcessEvents();
// The store status iap_status reads.
int IAP_Status();
// Handle of the map the last (or current) event 66 was given; -1 before any.
int IAP_DataHandle();
// Drops the products, purchases and queues; the status goes back to -2 (shutdown, and tests).
void IAP_Shutdown();
