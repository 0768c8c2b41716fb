/*
 * Checks that a second launch ends only when a running instance has confirmed taking over its
 * arguments. The first tests cover the pure decision and the one-line request format; the rest run
 * start() on real lock files and Unix sockets in temporary folders. There, the launch that gets
 * the lock listens on the socket, and a later one sends its request and waits for the confirmation
 * line. A fake listener and forked processes of another user play the peers that must not end a
 * launch. The running instance's outcome is kept in a local while later launches are tried against
 * it.
 */
#include "app_lib/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>

#include "test_support.hpp"

namespace {

using namespace app_lib::single_instance;
using namespace std::chrono_literals;

TEST(SingleInstanceRule, OnlyAConfirmedHandOverEndsALaunch) {
    struct Case {
        bool lock;
        // Empty when the lock was obtained, since then there is nobody to hand over to.
        std::optional<HandoverResult> handover;
        Decision decision;
    };
    const Case cases[] = {
        {true, std::nullopt, Decision::BecomeRunningInstance},
        {false, HandoverResult::Confirmed, Decision::ExitHandedOver},
        {false, HandoverResult::NoListener, Decision::RunAlone},
        {false, HandoverResult::ForeignPeer, Decision::RunAlone},
        {false, HandoverResult::NoConfirmation, Decision::RunAlone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide(c.lock, c.handover), c.decision)
            << "lock " << c.lock << ", " << (c.handover ? describe(*c.handover) : "no hand-over");
    }
}

TEST(SingleInstanceRequest, RoundTripsArgumentsAndFolder) {
    const Handover h{{"--scene", "a b.json", "ünï", ""}, "/work/some dir"};
    const auto line = encode_request(h);
    ASSERT_EQ(line.back(), '\n');
    // The newline ends the request, so none may appear inside it.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    EXPECT_EQ(decode_request(line), h);
}

TEST(SingleInstanceRequest, AnythingElseIsRefused) {
    for (const char* bad : {"", "\n", "[]", "{}", R"({"args":[],"cwd":1})", R"({"args":[1],"cwd":"/"})",
                            R"({"args":"x","cwd":"/"})", "not json\n", R"({"args":[],"cwd":"/")"}) {
        // JSON of the wrong shape is refused just like text that is no JSON: a missing key, a
        // number as cwd, a number inside args, or a string in place of the list.
        EXPECT_EQ(decode_request(bad), std::nullopt) << bad;
    }
}

// Collects the hand-overs the running instance receives.
struct Received {
    // Guards list, because the callback runs on a thread of the running instance while the test
    // thread is blocked in its own start() or reads the count.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Handover> list;

    // The callback keeps a pointer to this object, so declare a Received before the outcome of
    // start(): locals are destroyed in reverse order, and the service then goes first.
    SecondLaunch callback() {
        return [this](std::vector<std::string> args, std::string cwd) {
            std::lock_guard guard(mutex);
            list.push_back({std::move(args), std::move(cwd)});
            cv.notify_all();
        };
    }
    size_t count() {
        std::lock_guard guard(mutex);
        return list.size();
    }
};

// Returns a connected descriptor that the caller must close, or -1 if the connection fails.
int connect_to(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zeroed struct and the size minus one keep the path terminated; a longer path would be
    // cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(SingleInstanceThreads, ASecondLaunchHandsOverAndEndsOnlyAfterTheConfirmation) {
    shell_test::TempDir dir;
    Received received;
    auto first = start(dir.path(), {}, received.callback());
    ASSERT_EQ(first.decision, Decision::BecomeRunningInstance) << first.detail;
    ASSERT_NE(first.service, nullptr);

    const Handover second_args{{"extra", "--args"}, "/somewhere"};
    auto second = start(dir.path(), second_args, {});
    EXPECT_EQ(second.decision, Decision::ExitHandedOver) << second.detail;
    EXPECT_EQ(second.service, nullptr);
    // The confirmation comes after the callback, so it has run by now.
    ASSERT_EQ(received.count(), 1u);
    EXPECT_EQ(received.list[0], second_args);

    auto third = start(dir.path(), {}, {});
    EXPECT_EQ(third.decision, Decision::ExitHandedOver);
    EXPECT_EQ(received.count(), 2u);
}

TEST(SingleInstanceThreads, TheSocketIsForThisUserOnly) {
    shell_test::TempDir dir;
    auto first = start(dir.path(), {}, {});
    ASSERT_EQ(first.decision, Decision::BecomeRunningInstance) << first.detail;
    struct stat st{};
    // lstat looks at the entry itself, so a symbolic link in the socket's place would fail the
    // S_ISSOCK check.
    ASSERT_EQ(::lstat(first.service->paths().socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    ASSERT_EQ(::lstat(first.service->paths().lock.c_str(), &st), 0);
    // Only the group and other bits must be clear here; the owner's bits are left open, unlike the
    // exact 0600 of the socket.
    EXPECT_EQ(st.st_mode & 077, 0u);
    // Nothing of the private folder the socket was made in is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_TRUE(entry.path() == first.service->paths().socket || entry.path() == first.service->paths().lock)
            << entry.path();
    }
}

TEST(SingleInstanceThreads, ASocketLeftByADeadInstanceIsReplaced) {
    shell_test::TempDir dir;
    const auto paths = paths_in(dir.path());
    {
        // A socket file that nothing listens on any more.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, paths.socket.c_str(), sizeof addr.sun_path - 1);
        // bind creates the file and closing the descriptor does not remove it. The leftover name
        // refuses connections and would also make a new bind fail, so start() has to replace it.
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    Received received;
    auto first = start(dir.path(), {}, received.callback());
    ASSERT_EQ(first.decision, Decision::BecomeRunningInstance) << first.detail;
    // Proves that the new socket can really be reached, not just that the role was taken.
    auto second = start(dir.path(), {}, {});
    EXPECT_EQ(second.decision, Decision::ExitHandedOver);
    EXPECT_EQ(received.count(), 1u);
}

TEST(SingleInstanceThreads, AHeldLockWithNobodyAnsweringNeverEndsTheLaunch) {
    shell_test::TempDir dir;
    const auto paths = paths_in(dir.path());
    const int lock = ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // flock belongs to the open file description, so this lock also blocks start() within the same
    // process. LOCK_NB makes a conflict fail at once instead of waiting.
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    // Another open file description of the same lock file is refused.
    auto outcome = start(dir.path(), {}, {}, Options{100ms, 100ms});
    EXPECT_EQ(outcome.decision, Decision::RunAlone);
    // No socket was ever created in this folder, so the launch has nothing to connect to.
    EXPECT_EQ(outcome.detail, describe(HandoverResult::NoListener));
    EXPECT_EQ(outcome.service, nullptr);
    ::close(lock);
}

// A listener that holds the lock and answers each connection with `answer`
// (or closes it unanswered).
class FakeInstance {
public:
    // The socket is bound and listening before the thread starts, so a launch made right after
    // construction can connect even if accept has not been reached yet.
    FakeInstance(const std::filesystem::path& dir, std::optional<std::string> answer) : paths_(paths_in(dir)) {
        lock_ = ::open(paths_.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ::flock(lock_, LOCK_EX | LOCK_NB);
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, paths_.socket.c_str(), sizeof addr.sun_path - 1);
        ::bind(listen_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        ::listen(listen_, 4);
        // Serves a single connection and then ends. The answer is captured by copy because the
        // parameter is gone once the constructor returns.
        thread_ = std::thread([this, answer] {
            const int client = ::accept(listen_, nullptr, nullptr);
            // Reached when the destructor shuts the socket down before anyone has connected.
            if (client < 0) return;
            char buf[256];
            (void)::recv(client, buf, sizeof buf, 0);
            // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE
            // could end the whole test process.
            if (answer) (void)::send(client, answer->data(), answer->size(), MSG_NOSIGNAL);
            ::close(client);
        });
    }
    ~FakeInstance() {
        ::shutdown(listen_, SHUT_RDWR);
        // The shutdown above wakes an accept that is still waiting, so the join cannot hang on it.
        // The descriptors are closed only after the thread has stopped using them.
        thread_.join();
        ::close(listen_);
        ::close(lock_);
    }

private:
    Paths paths_;
    int lock_ = -1;
    int listen_ = -1;
    std::thread thread_;
};

TEST(SingleInstanceThreads, AnAnswerOtherThanTheConfirmationNeverEndsTheLaunch) {
    // The last two answers show that the whole line counts: "handed-over" lacks its newline, and
    // "handed-over-later" merely begins with the right word.
    for (const std::optional<std::string>& answer :
         {std::optional<std::string>(), std::optional<std::string>("ok\n"),
          std::optional<std::string>("handed-over"), std::optional<std::string>("handed-over-later\n")}) {
        shell_test::TempDir dir;
        FakeInstance fake(dir.path(), answer);
        auto outcome = start(dir.path(), {}, {}, Options{2000ms, 2000ms});
        EXPECT_EQ(outcome.decision, Decision::RunAlone) << (answer ? *answer : "(closed)");
        EXPECT_EQ(outcome.detail, describe(HandoverResult::NoConfirmation));
    }
}

TEST(SingleInstanceThreads, StoppingReleasesTheRoleForTheNextLaunch) {
    shell_test::TempDir dir;
    auto first = start(dir.path(), {}, {});
    ASSERT_EQ(first.decision, Decision::BecomeRunningInstance);
    // first stays alive through the next launch, so the role must be given up by stop() itself and
    // not by the service's destruction.
    first.service->stop();
    EXPECT_FALSE(std::filesystem::exists(first.service->paths().socket));
    auto next = start(dir.path(), {}, {});
    EXPECT_EQ(next.decision, Decision::BecomeRunningInstance) << next.detail;
}

TEST(SingleInstanceThreads, MalformedRequestsAreDroppedAndTheListenerCarriesOn) {
    shell_test::TempDir dir;
    Received received;
    auto first = start(dir.path(), {}, received.callback(), Options{2000ms, 200ms});
    ASSERT_EQ(first.decision, Decision::BecomeRunningInstance);
    const auto socket = first.service->paths().socket;
    for (const std::string& bad : {std::string("garbage\n"), std::string("{\"args\":[]}\n"), std::string()}) {
        const int fd = connect_to(socket);
        ASSERT_GE(fd, 0);
        // With nothing to send the client stays connected and silent, which leaves it to the
        // listener to end the connection.
        if (!bad.empty()) (void)::send(fd, bad.data(), bad.size(), MSG_NOSIGNAL);
        // Malformed: no confirmation, the connection just ends (a silent
        // client is cut at the request time-out).
        char c = 0;
        // recv gives 0 for an orderly close and -1 for a reset; both mean that no byte of a
        // confirmation arrived.
        EXPECT_LE(::recv(fd, &c, 1, 0), 0) << bad;
        ::close(fd);
    }
    EXPECT_EQ(received.count(), 0u);
    // A proper launch after the bad clients shows that the listener still accepts connections and
    // still confirms.
    EXPECT_EQ(start(dir.path(), {}, {}).decision, Decision::ExitHandedOver);
    EXPECT_EQ(received.count(), 1u);
}

// Runs `body` in a child process as another user; its exit status.
int as_other_user(const std::function<int()>& body) {
    // Only the calling thread exists in the child, so a service started earlier keeps listening in
    // the parent alone. The child leaves through _exit, which skips destructors and exit handlers
    // that would otherwise act on the parent's temporary folders.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group has to change first, since the process loses the right to do so once it has
        // given up root. Status 90 tells a failed switch from the results of body.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstanceThreads, AnotherUserCanNeitherHandOverNorEndALaunch) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    shell_test::TempDir dir;
    // Opens the folder to everyone, so that the result rests on the socket's mode and the
    // instance's own check rather than on the folder.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const auto socket = paths_in(dir.path()).socket;

    // Another user's process connecting to this user's instance is ignored.
    Received received;
    auto mine = start(dir.path(), {}, received.callback());
    ASSERT_EQ(mine.decision, Decision::BecomeRunningInstance);
    const int status = as_other_user([&] {
        const int fd = connect_to(socket);
        if (fd < 0) return 0;  // the socket's mode already keeps it out
        const auto request = encode_request({{"x"}, "/"});
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char c = 0;
        // Any byte received counts as a confirmation and gives 1; a closed connection or an error
        // gives 0.
        return ::recv(fd, &c, 1, 0) > 0 ? 1 : 0;
    });
    // Other values fail here as well: 90 if the user could not be switched and -1 if the child was
    // killed.
    EXPECT_EQ(status, 0) << "another user got a confirmation";
    // Read in the parent, where the callback runs; the child only has its own copy of received.
    EXPECT_EQ(received.count(), 0u);
    mine.service->stop();

    // A listener of another user never makes this user's launch end.
    shell_test::TempDir other;
    // The other user's process must be able to create its lock and socket in here.
    std::filesystem::permissions(other.path(), std::filesystem::perms::all);
    // Lets the child report that its listener is up, so the launch below does not run too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        auto theirs = start(other.path(), {}, {});
        // Let anyone connect, as a careless listener would.
        ::chmod(theirs.service->paths().socket.c_str(), 0777);
        (void)::write(ready[1], "r", 1);
        // Keeps the lock and the listener alive until the parent kills the child.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    // The parent has closed its own write end, so if the child dies early this read returns 0 and
    // fails the test instead of blocking.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    // The lock file belongs to the other user and is readable: this process
    // can open it and finds it held.
    auto outcome = start(other.path(), {}, {}, Options{500ms, 500ms});
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);
    // Only ending the launch is ruled out; which other decision is taken is left open.
    EXPECT_NE(outcome.decision, Decision::ExitHandedOver);
}

}  // namespace
