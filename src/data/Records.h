#pragma once
// The record book's records, each with the identity it keeps through every
// edit, and who is told of their changes: before one (while the record is
// still as listed) and after it (with the record as it is now, or as it was
// when removed). The book makes each change in between, journal and all.
// Also what the run knows of a record beyond the data file: the address of
// the host a received one came from, and who vouches for its sender.
#include "data/MessStore.h"
#include "data/SenderTrust.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace store {

class CRecords {
public:
    using iterator = CMessStore::iterator;
    using Listener = std::function<void(const CMessData& rec)>;

    CMessStore& Store() { return m_store; }
    const CMessStore& Store() const { return m_store; }

    iterator Insert(const CMessData& rec) { return m_store.Insert(rec); }
    // Keeps the record's identity (and its place, unless its start changed).
    iterator Replace(iterator it, const CMessData& after) { return m_store.Replace(it, after); }
    // The record as it was; what the run knew of it goes with it.
    CMessData Erase(iterator it);

    // Tells the listeners before a change, then after it.
    void Changing();
    void Changed(CMessData rec); // a copy: a listener may change the store

    int Listen(Listener listener);
    int ListenBefore(std::function<void()> listener);
    void Unlisten(int nId); // either kind

    void SetSenderAddress(std::uint32_t nId, std::string strAddress);
    std::string SenderAddress(std::uint32_t nId) const;
    // Kept only for what is not plain: a plain message costs nothing here.
    void SetSenderTrust(std::uint32_t nId, const CSenderTrust& trust);
    const CSenderTrust* SenderTrust(std::uint32_t nId) const; // null: plain, or not received

private:
    CMessStore m_store;
    std::map<int, Listener> m_listeners;
    std::map<int, std::function<void()>> m_before;
    int m_nNextListener = 0;
    // By identity, for this run only: in identity order, as records come
    // (a received one is the newest), 24 bytes each where a hash map took
    // about 72 a message. A removed record's address is emptied, and the
    // empty ones go once they are half.
    struct Sender {
        std::uint32_t nId;
        korvid::RecordString strAddress;
    };
    std::vector<Sender> m_senderAddresses;
    std::size_t m_nEmptied = 0;
    std::vector<Sender>::iterator FindSender(std::uint32_t nId);
    void ForgetSender(std::uint32_t nId);
    std::unordered_map<std::uint32_t, CSenderTrust> m_senderTrust; // by identity, for this run only
};

} // namespace store
