// What a stored message costs, from the port to the disk, against floors
// measured in the same run and folder:
//   store_msg_100k        one message, from its last byte to the receiver's
//                         orderly close, 100,000 records in the book; floor:
//                         appending as many bytes to a file and fdatasync
//   burst30_100k_vs_empty 30 messages sent at once until all are
//                         acknowledged, 100,000 records against an empty book
//   fold_100k             folding the journal into the data file; floor:
//                         writing the data file's bytes once with fsync
//   tls_msg_vs_plain      one message sent by CSockClt until the receiver's
//                         orderly close, over a resumed TLS 1.3 session (both
//                         keys shown), against the same message in plain
// Prints "name ratio=X" lines (medians) on stdout, details on stderr.
#include "BenchRecords.h"
#include "BenchSupport.h"
#include "data/RecordBook.h"
#include "net/SecureContacts.h"
#include "net/SockSrv.h"
#include "net/TlsLink.h"
#include "net/WireFormat.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

using benchtiming::Median;
using benchtiming::Now;
using benchtiming::Time;

namespace {

constexpr int kReps = 21;
constexpr int kBurst = 30;

// A book on a data file of nRecords, receiving on a port of its own as the
// program does: each message is added and acknowledged once durable.
struct Receiver {
    CRecordBook book;
    CSockSrv srv;

    Receiver(const std::string& path, int nRecords, korvid::TimeValue today)
    {
        CMessStore filled;
        benchrecords::Fill(filled, today, nRecords);
        if (nRecords > 0 && !filled.Save(path, {}).bOk)
            std::abort();
        book.SetPath(path);
        book.SetWaker([this] {
            QMetaObject::invokeMethod(&srv, [this] { book.Pump(); }, Qt::QueuedConnection);
        });
        book.Load({0, korvid::kMaxStoredTime}, {});
        if (!srv.Listen(0))
            std::abort();
        QObject::connect(&srv, &CSockSrv::messageReceived, &srv,
                         [this](const CMessData& rec, const QString&, const CSockClt::StoreReply& reply) {
                             CMessData entry = rec;
                             entry.m_nState = CMessData::StateBoard; // every note slot taken
                             book.Add(entry);
                             book.WhenDurable(reply, reply.OnDisk());
                         });
        srv.ResumeAccepting();
    }
};

std::string Message(int n)
{
    CMessData rec(korvid::Now(), "\x8E\x52\x93\x63", "pc-1", "bench message " + std::to_string(n), 0, 0,
                  CMessData::StateNote, 0);
    return *EncodeWireMessage(rec);
}

int Connect(quint16 nPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        std::abort();
    return fd;
}

// Writes the message and shuts the sending half; from then until the
// receiver's orderly close is the time taken. A reset aborts the bench.
double SendAndWait(int fd, const std::string& message, double* pEnd = nullptr)
{
    if (::write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size()))
        std::abort();
    ::shutdown(fd, SHUT_WR);
    const double start = Now();
    char buffer[64];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
    }
    if (n < 0)
        std::abort(); // reset: not stored
    const double end = Now();
    ::close(fd);
    if (pEnd)
        *pEnd = end;
    return end - start;
}

// Runs client on a thread of its own while the event loop serves the port.
template <class Client>
void Serve(Client&& client)
{
    QEventLoop loop;
    std::thread thread([&] {
        client();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    thread.join();
}

// The floor of a message: as many bytes appended to a file and made durable.
double AppendFloor(const std::string& path, std::size_t nBytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    const std::string bytes(nBytes, 'x');
    const double seconds = Time([&] {
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())
            || ::fdatasync(fd) != 0)
            std::abort();
    });
    ::close(fd);
    return seconds;
}

// One message by the program's own sender, from Send to its outcome.
double SendByClient(quint16 nPort, IPeerTrust* pTrust, const std::shared_ptr<CTlsLink>& pLink, bool* pResumed)
{
    QEventLoop loop;
    auto* pClt = new CSockClt;
    pClt->SetPeerTrust(pTrust);
    pClt->SetTlsLink(pLink);
    CSockClt::Outcome outcome = CSockClt::Outcome::NoAnswer;
    QObject::connect(pClt, &CSockClt::finished, &loop, [&, pClt](CSockClt::Outcome got) {
        outcome = got;
        if (pResumed)
            *pResumed = pClt->Resumed();
        loop.quit();
    });
    const double start = Now();
    pClt->Send(CMessData(korvid::Now(), "\x8E\x52\x93\x63", "127.0.0.1", "bench message", 0, 0,
                         CMessData::StateNote, 0),
               QStringLiteral("127.0.0.1"), nPort);
    loop.exec();
    const double seconds = Now() - start;
    if (outcome != CSockClt::Outcome::Sent)
        std::abort();
    return seconds;
}

double Burst(Receiver& receiver)
{
    double seconds = 0;
    Serve([&] {
        std::vector<int> fds;
        const double start = Now();
        for (int i = 0; i < kBurst; ++i)
            fds.push_back(Connect(receiver.srv.Port()));
        std::vector<std::thread> senders;
        std::vector<double> ends(kBurst);
        for (int i = 0; i < kBurst; ++i)
            senders.emplace_back([&, i] { SendAndWait(fds[i], Message(i), &ends[i]); });
        for (std::thread& sender : senders)
            sender.join();
        seconds = *std::max_element(ends.begin(), ends.end()) - start;
    });
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    benchtiming::UseBenchEnvironment();
    benchtiming::CFigures figures;
    QCoreApplication app(argc, argv);
    const korvid::TimeValue today = *korvid::MakeLocalTime(2024, 6, 14, 10, 30);
    char dirTemplate[] = "/tmp/korvid-bench-XXXXXX";
    if (!::mkdtemp(dirTemplate))
        return 1;
    const std::string dir = dirTemplate;

    {
        Receiver big(dir + "/big.dat", 100000, today);
        Receiver empty(dir + "/empty.dat", 0, today);
        const std::string message = Message(0);

        // One message at a time, interleaved with its floor.
        std::vector<double> store, floor;
        for (int i = 0; i < kReps; ++i) {
            floor.push_back(AppendFloor(dir + "/append.raw", message.size()));
            Serve([&] { store.push_back(SendAndWait(Connect(big.srv.Port()), message)); });
        }
        figures.Report("store_msg_100k", Median(store), Median(floor), 1.3);

        std::vector<double> burstBig, burstEmpty;
        for (int i = 0; i < kReps; ++i) {
            burstEmpty.push_back(Burst(empty));
            burstBig.push_back(Burst(big));
        }
        figures.Report("burst30_100k_vs_empty", Median(burstBig), Median(burstEmpty), 1.2);

        // Folding: the journal now holds the messages above; each fold
        // writes the data file once, as does its floor.
        std::vector<double> fold, raw;
        for (int i = 0; i < kReps; ++i) {
            CMessStore copy = big.book.Records();
            const std::string bytes = *copy.ToBytes({});
            raw.push_back(Time([&] {
                if (!benchtiming::RawWrite(dir + "/raw.dat", bytes))
                    std::abort();
            }));
            CMessData rec(korvid::Now(), "", "", "fold " + std::to_string(i), 0, 0, CMessData::StateBoard, 0);
            big.book.Add(rec);
            big.book.Flush();
            fold.push_back(Time([&] {
                if (!big.book.Save())
                    std::abort();
            }));
        }
        figures.Report("fold_100k", Median(fold), Median(raw), 1.3);

        // TLS: two installations of their own, the sender told the
        // receiver speaks it; the first send makes the session resumed after.
        {
            auto pReceiverKey = std::make_shared<CTlsLink>(dir + "/receiver-key");
            auto pSenderKey = std::make_shared<CTlsLink>(dir + "/sender-key");
            if (!pReceiverKey->Context() || !pSenderKey->Context())
                std::abort();
            empty.srv.SetTlsLink(pReceiverKey);
            CSecureContacts trust("");
            trust.SetAnnouncement([](const std::string&) { return true; });
            SendByClient(empty.srv.Port(), &trust, pSenderKey, nullptr);
            std::vector<double> tls, plain;
            int nResumed = 0;
            for (int i = 0; i < kReps; ++i) {
                plain.push_back(SendByClient(empty.srv.Port(), nullptr, nullptr, nullptr));
                bool bResumed = false;
                tls.push_back(SendByClient(empty.srv.Port(), &trust, pSenderKey, &bResumed));
                nResumed += bResumed ? 1 : 0;
            }
            std::fprintf(stderr, "tls_msg_vs_plain: %d of %d TLS sends resumed\n", nResumed, kReps);
            if (nResumed != kReps)
                std::abort();
            figures.Report("tls_msg_vs_plain", Median(tls), Median(plain), 2);
        }
        // For information: what a fold asks of the owner's thread (taking
        // the snapshot), and the parts the writer's threads do.
        std::vector<double> owner;
        for (int i = 0; i < 7; ++i) {
            big.book.Add(CMessData(korvid::Now(), "", "", "owner " + std::to_string(i), 0, 0, CMessData::StateBoard, 0));
            big.book.Flush();
            owner.push_back(Time([&] { big.book.Fold(); }));
            big.book.Flush();
        }
        CMessStore copy = big.book.Records();
        std::string bytes;
        const double serialise = Time([&] { bytes = *copy.ToBytes({}); });
        const double stamp = Time([&] { journal::StampOf(bytes); });
        std::fprintf(stderr, "fold_100k parts: owner's thread %.3f ms; writer's side: bytes %.3f ms, stamp %.3f ms\n",
                     Median(owner) * 1e3, serialise * 1e3, stamp * 1e3);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    figures.Print();
    return 0;
}
