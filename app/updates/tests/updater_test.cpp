/*
 * Runs the updater end to end against an HTTP server on the loopback interface: reading the
 * manifest, choosing an endpoint, downloading, verifying and installing. The signing key is made
 * once for the suite, while each test gets its own folder with an old program in it, its own
 * server and its own package. Tests register handlers on the server, build an Updater through the
 * service and call check or download_and_install. They then look at the returned error, the
 * reported progress and the files on disk. Handlers often read the test's local variables by
 * reference, so one handler can serve a whole table of cases.
 */
#include <gtest/gtest.h>

#include <random>

#include "support.hpp"
#include "updates/signature.hpp"
#include "updates/updater.hpp"

namespace fs = std::filesystem;

namespace updates {
namespace {

using testing::ArchiveEntry;
using testing::LocalServer;
using testing::make_package;
using testing::read_file;
using testing::SigningKey;
using testing::TempDir;
using testing::write_file;
using Kind = ArchiveEntry::Kind;

// Bytes that do not compress, so the package arrives in many pieces.
std::string noise(size_t size) {
    // The seed is fixed and the standard defines this generator's output, so each run packs the
    // same bytes.
    std::mt19937 random(28);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xff);
    return out;
}

// A download server on the loopback interface, an installed application and
// the key the releases are signed with.
class UpdaterServiceThreads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys_ = new TempDir();
        // The keys have a folder apart from temp_, so key and signature files do not show up when
        // a test lists what an update left behind.
        key_ = new SigningKey(keys_->path() / "release");
    }
    static void TearDownTestSuite() {
        delete key_;
        delete keys_;
    }

    // Gives each test an installed application whose content tells whether an update took place;
    // write_file makes the folder too.
    void SetUp() override { write_file(app() / "korvel", "old program"); }

    fs::path app() const { return temp_.path() / "Korvel"; }

    UpdaterSettings settings() const {
        // Starts from the build's defaults as version 1.0.0, so that the release 2.0.0 counts as
        // newer, and puts the test's key and server in place of the built-in ones.
        UpdaterSettings s = default_updater_settings("1.0.0");
        s.public_key = key_->public_key();
        s.download_origin = server_.url("");
        return s;
    }

    std::unique_ptr<Updater> updater(const UpdaterSettings& s, const std::string& path = "/latest.json") const {
        // The service is gone when this function returns, while the updater lives on. An updater
        // must therefore own whatever it needs from the service.
        HttpUpdaterService service(s, InstallLocation{app(), app() / "korvel"});
        auto built = service.updater_with_endpoints({server_.url(path)});
        EXPECT_TRUE(built.ok()) << built.error();
        return built.ok() ? std::move(built.value()) : nullptr;
    }
    std::unique_ptr<Updater> updater() const { return updater(settings()); }

    // The extra text goes between two members of the JSON object, so it must be empty or end with
    // a comma. Nothing is escaped, so no argument but extra may contain a quote. The one platform
    // entry is for the machine the test runs on.
    std::string manifest(const std::string& version, const std::string& package_path, const std::string& signature,
                         const std::string& extra = R"("notes": "Faster.", "pub_date": "2025-03-04T09:05:07.25+01:00",)") const {
        return R"({"version": ")" + version + R"(", )" + extra + R"( "platforms": {")" + current_target() +
               R"(": {"url": ")" + server_.url(package_path) + R"(", "signature": ")" + signature + R"("}}})";
    }

    // A release whose package holds a new program.
    Release release(const std::string& package_path, const std::string& signature) const {
        // Built by hand so that install tests need no manifest. The notes and the date stay unset.
        Release r;
        r.version = "2.0.0";
        r.url = server_.url(package_path);
        r.signature = signature;
        return r;
    }

    // The package in chunks, with no Content-Length.
    void serve_without_length(httplib::Response& res) const {
        // The server calls the provider again and again with the offset reached so far. Pieces of
        // 4096 bytes cut a package of some 300,000 bytes into more than 70 chunks.
        res.set_chunked_content_provider("application/gzip", [this](size_t offset, httplib::DataSink& sink) {
            const size_t n = std::min<size_t>(4096, package_.size() - offset);
            sink.write(package_.data() + offset, n);
            // done() sends the closing chunk that marks a complete transfer; without it the client
            // would see a body cut short.
            if (offset + n == package_.size()) sink.done();
            return true;
        });
    }

    // What the two callbacks saw: the length and announced total of each piece, how often the end
    // was reported, and whether a piece came after it.
    struct Progress {
        std::vector<std::pair<uint64_t, std::optional<uint64_t>>> pieces;
        int ends = 0;
        bool piece_after_end = false;
        uint64_t received() const {
            // Sums the piece lengths, which equals the package size only if each call reports its
            // own piece and not a running total.
            uint64_t n = 0;
            for (const auto& p : pieces) n += p.first;
            return n;
        }
    };

    // Joins the updater's callbacks to a Progress object, which is captured by reference and so
    // must outlive the call.
    MaybeError install(Updater& u, const Release& r, Progress& progress) {
        return u.download_and_install(
            r,
            [&](uint64_t length, std::optional<uint64_t> total) {
                if (progress.ends > 0) progress.piece_after_end = true;
                progress.pieces.emplace_back(length, total);
            },
            [&] { ++progress.ends; });
    }

    static inline TempDir* keys_ = nullptr;
    static inline SigningKey* key_ = nullptr;
    TempDir temp_;
    LocalServer server_;
    // Large enough to arrive in several pieces. The folder entry comes first, and the new program
    // has the same name as the old one, so installing changes what the tests read from it.
    const std::string package_ =
        make_package({{"Korvel/", Kind::folder, ""}, {"Korvel/korvel", Kind::file, "new program"},
                      {"Korvel/data.bin", Kind::file, noise(300'000)}});
};

TEST_F(UpdaterServiceThreads, ReadsANewerReleaseFromTheManifest) {
    server_.http().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        // The signature here is not one the verifier would accept. The check still succeeds,
        // because it only passes the text on and leaves verification to the install.
        res.set_content(manifest("2.0.0", "/korvel.tar.gz", "c2ln"), "application/json");
    });
    const CheckOutcome outcome = updater()->check();
    ASSERT_EQ(outcome.error, std::nullopt);
    ASSERT_TRUE(outcome.release);
    const Release& r = *outcome.release;
    EXPECT_EQ(r.version, "2.0.0");
    EXPECT_EQ(r.notes, "Faster.");
    EXPECT_EQ(r.url, server_.url("/korvel.tar.gz"));
    EXPECT_EQ(r.signature, "c2ln");
    const ReleaseSummary summary = r.summary();
    // The manifest's date "2025-03-04T09:05:07.25+01:00" is rewritten for the summary: a space for
    // the T, the hour without its leading zero, and the offset set apart and extended with
    // seconds.
    EXPECT_EQ(summary.date, "2025-03-04 9:05:07.25 +01:00:00");
}

TEST_F(UpdaterServiceThreads, AReleaseNotNewerIsNoUpdate) {
    std::string version;
    // The handler reads version by reference, so each assignment below changes the next answer
    // without a new handler.
    server_.http().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(manifest(version, "/p", "c2ln", ""), "application/json");
    });
    // The same version, a lower one, and a pre-release, which semantic versioning places below the
    // release it leads up to. All three must give no release and also no error.
    for (const char* v : {"1.0.0", "0.9.9", "1.0.0-rc.1"}) {
        version = v;
        const CheckOutcome outcome = updater()->check();
        EXPECT_EQ(outcome.error, std::nullopt) << v;
        EXPECT_FALSE(outcome.release) << v;
    }
    // Also a pre-release, but of a higher version, so it comes after 1.0.0 and is offered.
    version = "1.0.1-beta";
    EXPECT_TRUE(updater()->check().release);
}

TEST_F(UpdaterServiceThreads, AManifestThatCannotBeUsedIsAnError) {
    int status = 200;
    std::string body;
    server_.http().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, "application/json");
    });
    // The 500 row has a body that is valid JSON, so the status must be judged before the body. The
    // oversized body is 1,048,576 spaces and "{}", two bytes over the limit; as spaces may precede
    // JSON, it would otherwise be read as an empty object and give another error. The last row
    // shows that a package address is checked while the manifest is read, before any download.
    const struct {
        int status;
        std::string body;
        std::string error;
    } cases[] = {
        {404, "", "Release manifest request failed with status: 404 Not Found"},
        {500, "{}", "Release manifest request failed with status: 500 Internal Server Error"},
        {200, "not json", "the release manifest is not a JSON object"},
        {200, manifest("2.0.0", "/p", "c2ln") + " trailing", "the release manifest is not a JSON object"},
        {200, std::string(1 << 20, ' ') + "{}", "the response is larger than the limit of 1048576 bytes"},
        {200, R"({"version": "2.0.0", "platforms": {}})",
         "the release manifest has no entry for the platform " + current_target()},
        {200, R"({"version": "2.0.0", "platforms": {")" + current_target() + R"(": {"url": "file:///etc/passwd", "signature": "c2ln"}}})",
         "invalid update package URL \"file:///etc/passwd\": scheme \"file\" is not http or https"},
    };
    for (const auto& c : cases) {
        // Both variables are set before the request goes out, since the handler copies them into
        // the response when it arrives.
        status = c.status;
        body = c.body;
        const CheckOutcome outcome = updater()->check();
        EXPECT_FALSE(outcome.release) << c.error;
        EXPECT_EQ(outcome.error, c.error);
    }
}

TEST_F(UpdaterServiceThreads, TriesTheEndpointsInOrder) {
    server_.http().Get("/broken.json", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    server_.http().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(manifest("2.0.0", "/p", "c2ln"), "application/json");
    });
    HttpUpdaterService service(settings(), InstallLocation{app(), app() / "korvel"});
    // The first endpoint answers 503, so a release can only have come from the second.
    auto both = service.updater_with_endpoints({server_.url("/broken.json"), server_.url("/latest.json")});
    ASSERT_TRUE(both.ok());
    EXPECT_TRUE(both.value()->check().release);
    auto broken = service.updater_with_endpoints({server_.url("/broken.json")});
    ASSERT_TRUE(broken.ok());
    // With the failing endpoint alone its error is reported, which shows that it really fails and
    // that the success above came from moving on.
    EXPECT_EQ(broken.value()->check().error, "Release manifest request failed with status: 503 Service Unavailable");
}

TEST_F(UpdaterServiceThreads, BuildsOnlyFromUsableSettings) {
    // Each copy spoils one setting, so the error can be traced to it.
    UpdaterSettings bad_key = settings();
    bad_key.public_key = "not a key";
    UpdaterSettings bad_version = settings();
    bad_version.running_version = "v1";
    // All of these are refused while the updater is built, before check is called. The two rows
    // with spoiled settings use a well-formed endpoint so that the endpoint check cannot be what
    // refuses them.
    const struct {
        UpdaterSettings settings;
        std::vector<std::string> endpoints;
        const char* error;
    } cases[] = {
        {settings(), {}, "no update endpoint is configured"},
        {settings(), {"file:///etc/passwd"}, "invalid update endpoint \"file:///etc/passwd\": scheme \"file\" is not http or https"},
        {settings(), {"ftp://example.test/latest.json"}, "invalid update endpoint \"ftp://example.test/latest.json\": scheme \"ftp\" is not http or https"},
        {bad_key, {"https://example.test/latest.json"}, "the update public key is not base64"},
        {bad_version, {"https://example.test/latest.json"}, "the running version \"v1\" is not a semantic version"},
    };
    for (const auto& c : cases) {
        HttpUpdaterService service(c.settings, InstallLocation{app(), app() / "korvel"});
        const auto built = service.updater_with_endpoints(c.endpoints);
        ASSERT_FALSE(built.ok()) << c.error;
        EXPECT_EQ(built.error(), c.error);
    }
    HttpUpdaterService service(settings(), InstallLocation{app(), app() / "korvel"});
    // Only the refusal is required here; the wording is left open.
    EXPECT_FALSE(service.updater_with_endpoints({"no address"}).ok());
}

TEST_F(UpdaterServiceThreads, TheBuildsOwnSettingsMakeAnUpdater) {
    // The built-in key is a well-formed public key; the origin is the build's.
    const UpdaterSettings s = default_updater_settings("0.2.25");
    // A key file with a sixteen-digit id has 39 + 16 + 1 characters in its comment line and 56 + 1
    // in its key line, 113 in all, and base64 turns 113 bytes into 152 characters.
    EXPECT_EQ(s.public_key.size(), 152u);
    EXPECT_TRUE(parse_public_key(s.public_key).ok());
    ASSERT_EQ(s.endpoints.size(), 1u);
    // The manifest address has to be built on the same origin that the settings give for
    // downloads.
    EXPECT_EQ(s.endpoints[0], s.download_origin + "/download/korvel/latest.json");
    HttpUpdaterService service(s, InstallLocation{app(), app() / "korvel"});
    EXPECT_TRUE(service.updater_with_endpoints(s.endpoints).ok());
}

TEST_F(UpdaterServiceThreads, DownloadsWithContentLengthThenVerifiesAndInstalls) {
    std::string accept;
    server_.http().Get("/korvel.tar.gz", [&](const httplib::Request& req, httplib::Response& res) {
        // Kept for the check below, which reads it only after the install has returned.
        accept = req.get_header_value("Accept");
        // set_content sends a Content-Length, so each piece must carry the full package size as
        // its total.
        res.set_content(package_, "application/gzip");
    });
    Progress progress;
    EXPECT_EQ(install(*updater(), release("/korvel.tar.gz", key_->sign(package_)), progress), std::nullopt);
    EXPECT_EQ(accept, "application/octet-stream");
    EXPECT_GT(progress.pieces.size(), 0u);
    // The pieces must add up to the package exactly, with no bytes left out or reported twice.
    EXPECT_EQ(progress.received(), package_.size());
    for (const auto& p : progress.pieces) EXPECT_EQ(p.second, package_.size());
    // The end is reported once, and the next line requires that no piece follows it.
    EXPECT_EQ(progress.ends, 1);
    EXPECT_FALSE(progress.piece_after_end);
    EXPECT_EQ(read_file(app() / "korvel"), "new program");
}

TEST_F(UpdaterServiceThreads, DownloadsWithoutContentLengthInBothSignatureModes) {
    server_.http().Get("/korvel.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
        serve_without_length(res);
    });
    for (bool legacy : {false, true}) {
        // The first pass has already installed the new program. Without putting the old one back,
        // the second pass would succeed even if it installed nothing.
        write_file(app() / "korvel", "old program");
        Progress progress;
        EXPECT_EQ(install(*updater(), release("/korvel.tar.gz", key_->sign(package_, legacy)), progress), std::nullopt);
        // More than one piece is required, because a body collected first and reported in one go
        // would show no progress.
        EXPECT_GT(progress.pieces.size(), 1u);
        for (const auto& p : progress.pieces) EXPECT_EQ(p.second, std::nullopt) << "no length was announced";
        EXPECT_EQ(progress.received(), package_.size());
        EXPECT_EQ(read_file(app() / "korvel"), "new program");
    }
}

TEST_F(UpdaterServiceThreads, FollowsRedirectsOverHttp) {
    server_.http().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
        // The release names "/moved" while the bytes come from the other path; the signature
        // covers the bytes alone, so it still holds.
        res.set_redirect(server_.url("/korvel.tar.gz"));
    });
    server_.http().Get("/korvel.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(package_, "application/gzip");
    });
    Progress progress;
    EXPECT_EQ(install(*updater(), release("/moved", key_->sign(package_)), progress), std::nullopt);
    EXPECT_EQ(read_file(app() / "korvel"), "new program");
}

TEST_F(UpdaterServiceThreads, AFailedDownloadChangesNothingOnDisk) {
    server_.http().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        // The body must not be taken for package data: the row for this path expects no piece at
        // all.
        res.set_content("no such package here, but a body all the same", "text/plain");
    });
    server_.http().Get("/cut", [&](const httplib::Request&, httplib::Response& res) {
        // The full length is announced, but the provider gives up half way, so the client can tell
        // that bytes are missing.
        res.set_content_provider(package_.size(), "application/gzip",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset >= package_.size() / 2) return false;  // the connection drops
                                     sink.write(package_.data() + offset, std::min<size_t>(8192, package_.size() - offset));
                                     return true;
                                 });
    });
    server_.http().Get("/cut-chunked", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/gzip", [&](size_t offset, httplib::DataSink& sink) {
            // No length was announced here. Leaving without done() means that the closing chunk
            // never comes, and that is the client's only sign of a cut transfer.
            if (offset >= package_.size() / 2) return false;
            sink.write(package_.data() + offset, std::min<size_t>(8192, package_.size() - offset));
            return true;
        });
    });
    server_.http().Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
        // The first address is plain HTTP and passes as such; the redirect target needs a check of
        // its own, or a server could point the client at a local file.
        res.set_redirect("file:///etc/passwd");
    });
    server_.http().Get("/korvel.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(package_, "application/gzip");
    });
    // Valid for the package, so in the rows that use it the signature cannot be the reason for the
    // failure.
    const std::string good = key_->sign(package_);
    // Only the start of each message is compared, since the message for a cut transfer goes on
    // with details of that transfer. In the last two rows the whole package arrives before the
    // refusal, because the signature can be judged only over the complete file. One of them is
    // signed with the right key, but over one byte more than the package.
    const struct {
        const char* path;
        std::string signature;
        std::string error_start;
        bool pieces;  // whether any piece was reported
        bool whole;   // whether the whole package arrived
    } cases[] = {
        {"/missing", good, "Download request failed with status: 404 Not Found", false, false},
        {"/cut", good, "Transferred a partial file: transfer closed with ", true, false},
        {"/cut-chunked", good, "Transferred a partial file: transfer closed with outstanding read data remaining", true,
         false},
        {"/elsewhere", good, "Unsupported protocol", false, false},
        {"/korvel.tar.gz", key_->sign(package_ + "x"), "the update signature does not match the downloaded file", true,
         true},
        {"/korvel.tar.gz", "bm90IGEgc2lnbmF0dXJl!", "the update signature is not base64", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Progress progress;
        const auto error = install(*updater(), release(c.path, c.signature), progress);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->rfind(c.error_start, 0), 0u) << *error;
        EXPECT_EQ(!progress.pieces.empty(), c.pieces);
        // Tells a transfer that broke off from one that was complete and then refused.
        EXPECT_EQ(progress.received() == package_.size(), c.whole) << progress.received();
        // The listing covers the folder around the application too, so a partial download or a
        // half-unpacked package left beside it would fail the test.
        EXPECT_EQ(testing::list_tree(temp_.path()), (std::vector<std::string>{"Korvel", "Korvel/korvel"}));
        EXPECT_EQ(read_file(app() / "korvel"), "old program");
    }
}

TEST_F(UpdaterServiceThreads, APackageOverTheCapIsRefused) {
    server_.http().Get("/announced", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(package_, "application/gzip");
    });
    server_.http().Get("/unannounced", [&](const httplib::Request&, httplib::Response& res) {
        serve_without_length(res);
    });
    UpdaterSettings s = settings();
    // One byte below the package's size, the tightest cap that still has to refuse it.
    s.max_package_bytes = package_.size() - 1;
    const std::string expected = "the response is larger than the limit of " + std::to_string(package_.size() - 1) + " bytes";
    // With a Content-Length the excess can be known from the header; without one it shows only as
    // the bytes are counted. Both ways must end in the same message.
    for (const char* path : {"/announced", "/unannounced"}) {
        Progress progress;
        const auto error = install(*updater(s), release(path, key_->sign(package_)), progress);
        EXPECT_EQ(error, expected) << path;
        // The piece that would cross the cap must not be reported, so the progress never goes
        // beyond the limit.
        EXPECT_LE(progress.received(), package_.size() - 1) << path;
        EXPECT_EQ(read_file(app() / "korvel"), "old program");
    }
}

}  // namespace
}  // namespace updates
