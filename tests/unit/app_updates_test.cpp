// The application update: the date text, version order, minisign checks
// against key pairs made by Debian's minisign, and the update commands
// against a loopback feed with fault modes (no update, a newer version, 404
// on the package, a dropped connection, a stalled body ended by a cancel),
// up to the installer started in a session of its own and the exit.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <thread>

#include "installer/app_updates.hpp"
#include "installer/minisign.hpp"
#include "installer/state_words.hpp"
#include "installer/update_info.hpp"
#include "installer/updater.hpp"
#include "core/text.hpp"
#include "installer_support.hpp"
#include "task_support.hpp"

namespace quenari::installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The command goes through the shell, so callers quote their own paths. A pipe that cannot be
// opened or a non-zero exit status adds a test failure but does not stop the test: whatever was
// read so far is still returned.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  if (!pipe || ::pclose(pipe) != 0) ADD_FAILURE() << "failed: " << command;
  return out;
}

// Each group of three bytes becomes one 24-bit number, read out as four 6-bit digits, with "="
// standing in for the digits of missing bytes. The single byte "M" (0x4D) gives n = 0x4D0000, so
// the digits are 19 and 16 and the text is "TQ==".
std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The casts matter because char may be signed: a byte of 0x80 or above would otherwise widen
    // to a negative number and overwrite the bits of its neighbours.
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[n & 63] : '=';
  }
  return out;
}

/// A minisign key pair made by the minisign program, and signatures by it.
class SigningKey {
 public:
  // -W makes a secret key without a password, so that signing later in the same folder never waits
  // for someone to type one.
  explicit SigningKey(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder);
    run("minisign -G -W -p '" + (folder / "k.pub").string() + "' -s '" + (folder / "k.key").string() + "' >/dev/null");
  }
  /// The build setting's form: base64 of the whole public key file.
  std::string pubkey() const { return base64(test::read_text(folder_ / "k.pub")); }
  /// The `.minisig` text of `data`.
  std::string signature_file(const std::string& data, const std::string& comment = "file:package",
                             bool legacy = false) const {
    // Every call reuses the same file name, overwriting the package and its .minisig. The
    // signature is therefore read back at once and handed out as text, which stays usable after
    // the next call.
    const fs::path file = folder_ / "package";
    test::write_text(file, data);
    // -l asks for the legacy form, which signs the content itself instead of its digest. The
    // trusted comment sits between single quotes in a shell command, so it may hold tabs and
    // spaces but no single quote.
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + (folder_ / "k.key").string() + "' -m '" +
        file.string() + "' -t '" + comment + "' >/dev/null");
    return test::read_text(folder_ / "package.minisig");
  }
  /// The feed's form: base64 of the `.minisig` text.
  std::string signature(const std::string& data) const { return base64(signature_file(data)); }

 private:
  fs::path folder_;
};

TEST(UpdateDate, TextOfPublicationDates) {
  // The last two numbers are nanoseconds and the offset from UTC in seconds. Trailing zeros of the
  // fraction go but one digit stays: 120'000'000 prints as .12 and 0 as .0. An offset of -(5 *
  // 3600 + 30 * 60) = -19800 prints as -05:30:00. The hour has no leading zero, and a year above
  // 9999 gets a plus sign.
  struct Case {
    UpdateDate date;
    const char* text;
  } cases[] = {
      {{2025, 6, 1, 9, 5, 0, 0, 0}, "2025-06-01 9:05:00.0 +00:00:00"},
      {{2025, 1, 15, 9, 30, 0, 120'000'000, 0}, "2025-01-15 9:30:00.12 +00:00:00"},
      {{2025, 6, 1, 13, 30, 15, 250'000'000, 7200}, "2025-06-01 13:30:15.25 +02:00:00"},
      {{2024, 12, 31, 0, 0, 59, 1, -(5 * 3600 + 30 * 60)}, "2024-12-31 0:00:59.000000001 -05:30:00"},
      {{-1, 1, 1, 0, 0, 0, 0, -45}, "-0001-01-01 0:00:00.0 -00:00:45"},
      {{10000, 1, 1, 23, 59, 59, 999'999'999, 0}, "+10000-01-01 23:59:59.999999999 +00:00:00"},
      {{33, 3, 3, 3, 3, 3, 0, 0}, "0033-03-03 3:03:03.0 +00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_update_date(c.date), c.text);

  // These go through the parser first. A fraction of twelve digits is cut to nine, not rounded or
  // refused, and a small "t" is accepted. A day that does not exist, a missing offset, hour 24,
  // unpadded fields and a point without digits give no date at all.
  struct Parsed {
    const char* rfc3339;
    std::optional<std::string> text;
  } parsed[] = {
      {"2025-06-01T09:05:00Z", "2025-06-01 9:05:00.0 +00:00:00"},
      {"2025-06-01T13:30:15.25+02:00", "2025-06-01 13:30:15.25 +02:00:00"},
      {"2025-06-01t13:30:15.123456789123-07:30", "2025-06-01 13:30:15.123456789 -07:30:00"},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-06-01T09:05:00", std::nullopt},
      {"2025-06-01T24:00:00Z", std::nullopt},
      {"2025-6-1T09:05:00Z", std::nullopt},
      {"2025-06-01T09:05:00.Z", std::nullopt},
  };
  for (const auto& p : parsed) {
    const auto date = parse_update_date(p.rfc3339);
    // A refused text compares as an empty optional, so one comparison catches a wrong date, a
    // wrongly refused text and a wrongly accepted one.
    EXPECT_EQ(date ? std::optional(format_update_date(*date)) : std::nullopt, p.text) << p.rfc3339;
  }
}

TEST(UpdateVersions, SemanticVersionOrder) {
  // The order is the sign of a compared with b, and empty when either is no full version. Number
  // parts compare as numbers, so 2.10.0 is above 2.9.9 and beta.2 below beta.10. A pre-release is
  // below its release, a numeric identifier is below a word, and build metadata after "+" does not
  // count.
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  } cases[] = {
      {"2.7.6", "2.7.5", 1},     {"2.7.5", "2.7.5", 0},          {"2.7.4", "2.7.5", -1},
      {"2.10.0", "2.9.9", 1},    {"v3.0.0", "2.7.5", 1},         {"2.8.0-beta.1", "2.8.0", -1},
      {"2.8.0-beta.2", "2.8.0-beta.10", -1},                     {"2.8.0-1", "2.8.0-alpha", -1},
      {"2.8.0-alpha", "2.8.0-alpha.1", -1},                      {"2.8.0+build.5", "2.8.0", 0},
      {"2.8", "2.7.5", std::nullopt},                            {"newest", "2.7.5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

TEST(Minisign, SignaturesOfOtherKeysOrContentAreRefused) {
  test::TempDir dir;
  const SigningKey trusted(dir.path() / "trusted");
  const SigningKey other(dir.path() / "other");
  const std::string package = "#!/bin/sh\necho installing\n";
  const auto key = parse_minisign_public_key(trusted.pubkey());
  ASSERT_TRUE(key) << key.error().message();

  // The other key's signature under the trusted key's id: only the signature check itself can tell.
  std::vector<std::string> lines;
  std::stringstream forged_text(other.signature_file(package));
  for (std::string line; std::getline(forged_text, line);) lines.push_back(line);
  // The second line of a .minisig decodes to two algorithm bytes, eight bytes of key id and the
  // signature. Replacing eight bytes from offset 2 swaps just the id and leaves the other key's
  // signature in place.
  auto raw = *decode_base64(lines[1]);
  raw.replace(2, 8, std::string(reinterpret_cast<const char*>(key->key_id.data()), 8));
  // The trusted comment and its own signature still come from the other key and would fail too.
  // The refusal expected below names the package, so the package signature has to be checked
  // before the comment.
  const std::string forged = lines[0] + "\n" + base64(raw) + "\n" + lines[2] + "\n" + lines[3] + "\n";
  std::string swapped_comment = trusted.signature_file(package, "file:package");
  // Both texts are 12 characters long, and the package signature is untouched. What no longer
  // matches is the second signature, which covers the trusted comment.
  swapped_comment.replace(swapped_comment.find("file:package"), 12, "file:another");

  // An empty refusal means the signature must verify. The first two cases show that a signature is
  // accepted both as base64 of the .minisig text and as that text itself.
  struct Case {
    const char* what;
    std::string signature;
    std::string data;
    std::optional<std::string> refusal;
  } cases[] = {
      {"the trusted key's signature", trusted.signature(package), package, std::nullopt},
      {"the .minisig text itself", trusted.signature_file(package), package, std::nullopt},
      {"changed content", trusted.signature(package), package + " ", "The update package signature does not verify: the package is not the one that was signed."},
      {"another key", other.signature(package), package, "The update package was signed with a different key than the one this build trusts."},
      {"another key under the trusted key's id", forged, package, "The update package signature does not verify: the package is not the one that was signed."},
      {"a changed trusted comment", swapped_comment, package, "The trusted comment of the update signature does not verify."},
      {"a legacy signature", trusted.signature_file(package, "legacy", true), package, "The update signature does not sign a BLAKE2b-512 digest of the package (a legacy minisign signature)."},
      {"no signature", "not a signature", package, "The update signature is not a valid minisign signature."},
  };
  for (const auto& c : cases) {
    auto signature = parse_minisign_signature(c.signature);
    // A signature that cannot be parsed and one that does not verify end up in the same Status, so
    // the table can expect either message without saying which step refused.
    Status verified = signature ? verify_minisign(*key, *signature, c.data) : Status(fail(signature.error()));
    EXPECT_EQ(verified ? std::nullopt : std::optional(verified.error().message()), c.refusal) << c.what;
  }
  // The encoded line is too short to hold a minisign public key, so parsing must fail even though
  // the outer base64 is well formed. The next check shows that the plain text of a key file is
  // accepted as well as its base64 form.
  EXPECT_FALSE(parse_minisign_public_key(base64("untrusted comment: x\nRWQAAA==\n")));
  EXPECT_TRUE(parse_minisign_public_key(test::read_text(dir.path() / "trusted" / "k.pub")));
}

/// The trusted comment the local feed's signer writes for a package.
std::string signed_comment(const std::string& version, const std::string& file = "package") {
  // The fields are separated by tabs. The version is covered by the comment's signature, which is
  // how an install can tell an older package, correctly signed, from the release the feed claims
  // to offer.
  return "timestamp:1748768700\tfile:" + file + "\tversion:" + version;
}

/// A feed of one release, its package and the signing key, served on loopback.
struct UpdateFixture {
  // Members are initialised in the order they are declared, so this folder has to stay above the
  // key and the marker, whose paths are built from it.
  test::TempDir dir;
  SigningKey key{dir.path() / "key"};
  std::string package = "#!/bin/sh\n";
  std::string feed_version = "2.8.0";
  std::string feed_signature;  // the package's own when empty
  // When set, these two replace the normal replies. The server looks at them on each request, so a
  // test sets them before the request goes out.
  test::LoopbackServer::Handler feed_reply;
  test::LoopbackServer::Handler package_reply;
  std::unique_ptr<test::LoopbackServer> server;
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  // Guards the events alone, which one thread may read while an install adds to them. The steps,
  // the started processes and the exit code have no lock, so tests read them once the install has
  // returned.
  std::mutex mutex;
  std::vector<OrderedJson> events;
  std::vector<std::string> steps;
  std::vector<platform::ProcessOptions> started;
  // Stays empty until the update asks the program to exit, which lets a test tell "never asked"
  // from an exit with code 0.
  std::optional<int> exit_code;
  // Written by the installer script itself, so its existence proves that the downloaded package
  // really ran.
  fs::path marker = dir.path() / "installer-ran";

  // Field 6 of /proc/<pid>/stat is the session id. The bar in the noted line divides the
  // arguments, which contain spaces themselves, from the three numbers.
  UpdateFixture() {
    // The installer notes its arguments, its process and session ids and its parent, then waits for the "host".
    package = "#!/bin/sh\necho \"$* | $$ $(cut -d' ' -f6 /proc/$$/stat) $PPID\" > '" + marker.string() + "'\n";
  }

  // Has to run before context(), which asks the server for its address. The feed and its signature
  // are made anew on each request from the fields as they then stand, so a test can change the
  // version or the package up to that moment.
  void serve() {
    server = std::make_unique<test::LoopbackServer>([this](const std::string& head, int) {
      // The feed is told from the package by the start of the request line alone. Any request that
      // is not for the feed is answered as the package.
      if (head.starts_with("GET /feed") && feed_reply) return feed_reply(head, 0);
      if (head.starts_with("GET /feed")) {
        // Without a signature set by the test, the package is signed here with a comment naming
        // the offered version. Base64 turns the several lines of the .minisig text into one that
        // fits a JSON string without escapes.
        const std::string signature =
            feed_signature.empty() ? base64(key.signature_file(package, signed_comment(feed_version))) : feed_signature;
        const std::string body = R"({"version": ")" + feed_version + R"(", "notes": "Faster start.", "pub_date": "2025-06-01T09:05:00Z",
            "platforms": {"linux-x86_64": {"url": ")" + server->url("/package") + R"(", "signature": ")" + signature + R"("}}})";
        return test::ServedReply{200, "OK", {{"Content-Type", "application/json"}}, body};
      }
      if (package_reply) return package_reply(head, 0);
      return test::ServedReply{200, "OK", {}, package};
    });
  }

  // Each call builds a new context, but all of them record into this one fixture, which must
  // outlive them because the callbacks hold a pointer to it. Stopping the engine and exiting are
  // only noted down, while the installer is really started.
  UpdateContext context() {
    UpdateContext context;
    context.settings.pubkey = key.pubkey();
    // Lower than the default feed version of 2.8.0, so an update is on offer unless a test changes
    // the feed.
    context.current_version = "2.7.5";
    context.feed_address = server->url("/feed");
    context.platform_key = "linux-x86_64";
    context.clock = clock;
    context.emit = [this](const std::string&, const OrderedJson& payload) {
      std::lock_guard lock(mutex);
      events.push_back(payload);
    };
    // The lambda is a coroutine, and its captured pointer lives in the lambda object, not in the
    // coroutine. The context must therefore stay alive until the coroutine has finished.
    context.stop_engine = [this]() -> asio::awaitable<void> {
      steps.push_back("engine stopped");
      co_return;
    };
    context.installer_folder = [this]() -> Result<fs::path> { return dir.path(); };
    context.program = "/opt/quenari/quenari";
    // The options are recorded before the start, so a test can look at the program path and its
    // permissions even if the start fails.
    context.start_installer = [this](const platform::ProcessOptions& options) {
      started.push_back(options);
      return platform::spawn_detached(options);
    };
    context.exit_app = [this](int code) { exit_code = code; };
    return context;
  }

  // Joins phase and label into one text such as "installing Installing update...", so a test can
  // compare the whole course of an install in one go. The copy is made under the lock because a
  // test may poll this from another thread during the download.
  std::vector<std::string> phases() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event["phase"].get<std::string>() + " " + event["label"].get<std::string>());
    return out;
  }
};

TEST(AppUpdate, InstallStartsTheInstallerInItsOwnSessionAfterTheEngineStops) {
  UpdateFixture f;
  f.serve();
  // The clock reports every sleep, and other waits may pass through it, so only the pause of
  // exactly this length is noted. It lands in the same list as the engine stop, which makes the
  // order of the two checkable.
  f.clock->on_sleep = [&](std::chrono::nanoseconds d) {
    if (d == kInstallerStartPause) f.steps.push_back("pause");
  };
  const auto installed = test::run_task(install_app_update(f.context()));
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(f.exit_code, 0);
  EXPECT_EQ(f.steps, (std::vector<std::string>{"engine stopped", "pause"}));
  EXPECT_EQ(f.phases(), (std::vector<std::string>{"downloading Downloading Quenari 2.8.0...", "downloading Downloading update...",
                                                  "downloading Verifying Quenari 2.8.0...", "installing Installing update...",
                                                  "complete Update installed."}));
  // A complete download stands at 95 percent, not 100, which leaves room for the verifying and
  // installing that follow. Both byte counts equal the package size, as the whole body has
  // arrived.
  EXPECT_EQ(f.events[1].dump(), R"({"phase":"downloading","label":"Downloading update...","progress":95.0,"downloadedBytes":)" +
                                    std::to_string(f.package.size()) + R"(,"totalBytes":)" + std::to_string(f.package.size()) + "}");
  // This state is shared by the whole process. If an install left it set, every later install in
  // this test program would be refused.
  EXPECT_EQ(APP_UPDATE_STATE.load(), OperationState::Idle);

  // The installer runs on its own after the install has returned. The shell creates the marker
  // file before it writes to it, so waiting for the file alone could read an empty text.
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(f.marker) && !test::read_text(f.marker).empty(); },
                               "the installer to note how it was started"));
  std::stringstream ran(test::read_text(f.marker));
  std::string args, bar;
  // Reading stops at the bar and drops it, but the space in front of it remains. That is why the
  // expected arguments end with a space.
  std::getline(ran, args, '|');
  pid_t pid = 0, session = 0, parent = 0;
  ran >> pid >> session >> parent;
  EXPECT_EQ(args, "--passive --restart --app /opt/quenari/quenari --pid " + std::to_string(::getpid()) + " ");
  EXPECT_NE(session, ::getsid(0)) << "the installer runs in a session of its own";
  EXPECT_NE(parent, ::getpid()) << "the installer is not the host's child";
  ASSERT_EQ(f.started.size(), 1u);
  // The owner needs the execute right for the package to start, and nobody else may read, change
  // or run it. The mask leaves special bits such as set-user-id out of the comparison.
  EXPECT_EQ(fs::status(f.started[0].program).permissions() & fs::perms::all, fs::perms::owner_all);

  // The next start of the program clears the package from the (memory-backed) folder; nothing else goes.
  test::write_text(f.dir.path() / "notes.txt", "kept");
  remove_update_installers(f.dir.path());
  EXPECT_FALSE(fs::exists(f.started[0].program));
  EXPECT_TRUE(fs::exists(f.dir.path() / "notes.txt"));
}

TEST(AppUpdate, RefusedPackagesRunNothing) {
  test::TempDir other_dir;
  const SigningKey other(other_dir.path());
  struct Case {
    const char* what;
    // Runs on a new fixture before its server starts, so it can set the signature or the replies
    // that the server will use.
    std::function<void(UpdateFixture&)> arrange;
    std::string refusal;
    std::vector<std::string> phases;
  } cases[] = {
      {"a signature by another key", [&](UpdateFixture& f) { f.feed_signature = other.signature(f.package); },
       "The update package was signed with a different key than the one this build trusts.",
       {"downloading Downloading Quenari 2.8.0...", "downloading Downloading update...", "downloading Verifying Quenari 2.8.0..."}},
      {"a changed package", [](UpdateFixture& f) { f.feed_signature = f.key.signature(f.package + "# changed\n"); },
       "The update package signature does not verify: the package is not the one that was signed.",
       {"downloading Downloading Quenari 2.8.0...", "downloading Downloading update...", "downloading Verifying Quenari 2.8.0..."}},
      {"a changed trusted comment",
       [](UpdateFixture& f) {
         std::string file = f.key.signature_file(f.package, "version:2.8.0");
         // Both texts are 13 characters long. The package signature still verifies, so the refusal
         // has to come from the comment's own signature.
         file.replace(file.find("version:2.8.0"), 13, "version:9.9.9");
         f.feed_signature = base64(file);
       },
       "The trusted comment of the update signature does not verify.",
       {"downloading Downloading Quenari 2.8.0...", "downloading Downloading update...", "downloading Verifying Quenari 2.8.0..."}},
      {"an older release's package offered as the new one",
       [](UpdateFixture& f) { f.feed_signature = base64(f.key.signature_file(f.package, signed_comment("2.7.0"))); },
       "The update package is signed as Quenari 2.7.0, not as the Quenari 2.8.0 the update feed offers.",
       {"downloading Downloading Quenari 2.8.0...", "downloading Downloading update...", "downloading Verifying Quenari 2.8.0..."}},
      {"another file's signature",
       [](UpdateFixture& f) {
         // The right key signs the right bytes here, so both signatures verify. Only the file name
         // inside the trusted comment gives the package away, and with no version in that comment
         // the name has to be enough for a refusal.
         f.feed_signature = base64(f.key.signature_file(f.package, "file:quenari-2.7.0-linux-x86_64.run"));
       },
       "The update package is signed as quenari-2.7.0-linux-x86_64.run, not as the package the update feed offers.",
       {"downloading Downloading Quenari 2.8.0...", "downloading Downloading update...", "downloading Verifying Quenari 2.8.0..."}},
      {"404 on the package",
       [](UpdateFixture& f) { f.package_reply = [](const std::string&, int) { return test::ServedReply{404, "Not Found", {}, "gone"}; }; },
       "`Download request failed with status: 404 Not Found`", {"downloading Downloading Quenari 2.8.0..."}},
      {"a connection dropped mid-body",
       [](UpdateFixture& f) {
         f.package_reply = [&f](const std::string&, int) {
           test::ServedReply reply{200, "OK", {}, f.package + std::string(4000, '#')};
           // Ten bytes of a body of more than 4000 arrive before the connection closes, so the
           // download fails before there is anything to verify.
           reply.send_only = 10;
           return reply;
         };
       },
       "The update download was interrupted", {"downloading Downloading Quenari 2.8.0..."}},
  };
  for (auto& c : cases) {
    UpdateFixture f;
    c.arrange(f);
    f.serve();
    const auto installed = test::run_task(install_app_update(f.context()));
    ASSERT_FALSE(installed) << c.what;
    // Only the start is compared because some messages go on with details of the failure, as the
    // one for a dropped connection may.
    EXPECT_TRUE(installed.error().message().starts_with(c.refusal)) << c.what << ": " << installed.error().message();
    auto phases = f.phases();
    // Whether the ten bytes still produce a progress event before the drop depends on timing.
    // Everything after the first phase is cut off so that the comparison holds either way.
    if (std::string(c.what) == "a connection dropped mid-body") phases.erase(phases.begin() + 1, phases.end());
    EXPECT_EQ(phases, c.phases) << c.what;
    // An empty list of steps shows that the refusal came before the engine was stopped, so a bad
    // package does not interrupt a user's work.
    EXPECT_TRUE(f.started.empty() && f.steps.empty() && !f.exit_code) << c.what << ": nothing is run, the engine keeps running";
    EXPECT_EQ(APP_UPDATE_STATE.load(), OperationState::Idle);
  }
}

TEST(AppUpdate, EveryRedirectHopMustBeHttpsOrThisComputer) {
  // Names under .invalid never resolve. A client that followed the redirect would fail with a
  // network error instead of the refusal expected here.
  const std::string elsewhere = "http://updates.invalid/moved";
  const std::string refused = "redirected to an address that is neither https nor on this computer: " + elsewhere;
  // The inner function keeps its own copy of the address, since the server calls it long after
  // this helper has returned.
  const auto redirect = [](std::string location) {
    return [location](const std::string&, int) { return test::ServedReply{302, "Found", {{"Location", location}}, ""}; };
  };
  {
    UpdateFixture f;
    f.feed_reply = redirect(elsewhere);
    f.serve();
    // The message names the address first asked for, followed by the refused target. The port is
    // known only once the server runs, so the text is built after serve().
    const std::string expected = "Could not reach the update feed: error sending request for url (" + f.server->url("/feed") + "): " + refused;
    EXPECT_EQ(test::run_task(check_app_update(f.context())).error().message(), expected);
    EXPECT_EQ(test::run_task(install_app_update(f.context())).error().message(), expected);
  }
  {
    UpdateFixture f;
    f.package_reply = redirect(elsewhere);
    f.serve();
    const auto installed = test::run_task(install_app_update(f.context()));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(),
              "Could not download the update: error sending request for url (" + f.server->url("/package") + "): " + refused);
    EXPECT_TRUE(f.started.empty() && f.steps.empty());
  }
  {
    UpdateFixture f;
    // A second server on this computer stands for the new location. It sends the same bytes as the
    // fixture's package, so the feed's signature still verifies after the redirect.
    const test::LoopbackServer moved(test::ServedReply{200, "OK", {}, f.package});
    f.package_reply = redirect(moved.url("/moved"));
    f.serve();
    const auto installed = test::run_task(install_app_update(f.context()));
    ASSERT_TRUE(installed) << "a redirect on this computer is followed: " << installed.error().message();
    // Shows that the package really came from the second server and was fetched once.
    EXPECT_EQ(moved.requests().size(), 1u);
  }
  EXPECT_EQ(APP_UPDATE_STATE.load(), OperationState::Idle);
}

TEST(AppUpdate, NoNewerVersionAndTheCheckCommand) {
  // An equal version and an older one are both no update, so a feed that falls behind cannot bring
  // back an earlier release.
  for (const char* version : {"2.7.5", "2.7.4"}) {
    UpdateFixture f;
    f.feed_version = version;
    f.serve();
    const auto checked = test::run_task(check_app_update(f.context()));
    ASSERT_TRUE(checked) << checked.error().message();
    // The outer result says whether the check worked, the optional inside it whether there is an
    // update. Having none is a success with an empty inside.
    EXPECT_FALSE(*checked) << version;
    ASSERT_TRUE(test::run_task(install_app_update(f.context())));
    // An install with nothing to do also succeeds, and sends a single closing event at 100 percent
    // instead of going through the download phases.
    EXPECT_EQ(f.phases(), std::vector<std::string>{"idle Quenari is up to date."});
    EXPECT_EQ(f.events[0]["progress"], 100.0);
  }
  UpdateFixture f;
  f.serve();
  const auto checked = test::run_task(check_app_update(f.context()));
  ASSERT_TRUE(checked && *checked);
  EXPECT_EQ(to_json(**checked).dump(),
            R"({"version":"2.8.0","currentVersion":"2.7.5","body":"Faster start.","date":"2025-06-01 9:05:00.0 +00:00:00"})");

  auto context = f.context();
  // The address is checked before use: text that is no URL and plain http to another computer each
  // get a message of their own. The loopback feed above is plain http too and is accepted because
  // it is on this computer.
  context.feed_address = "not a url";
  EXPECT_EQ(test::run_task(check_app_update(context)).error().message(), "invalid update endpoint URL: not a url");
  context.feed_address = "http://updates.example.com/quenari-updates/latest.json";
  EXPECT_TRUE(test::run_task(check_app_update(context)).error().message().starts_with("The update feed address must use https"));
}

TEST(AppUpdate, ACheckOfAStalledFeedEndsAtItsLimitWithAClearMessage) {
  // The feed accepts the request and never answers; nothing can cancel a check. The message names the limit
  // as a person reads it: in seconds when it is whole seconds, as the app's own limit is.
  UpdateFixture f;
  f.feed_reply = [](const std::string&, int) { return test::ServedReply{.hang = true}; };
  f.serve();
  // 300 ms is no whole number of seconds and is named in milliseconds, while 2000 ms becomes "2
  // seconds".
  const std::vector<std::pair<std::chrono::milliseconds, std::string>> cases{{300ms, "300 milliseconds"},
                                                                            {2000ms, "2 seconds"}};
  for (const auto& [limit, named] : cases) {
    SCOPED_TRACE(named);
    auto context = f.context();
    context.check_limit = limit;
    const auto started = std::chrono::steady_clock::now();
    const auto checked = test::run_task(check_app_update(context));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(),
              "The update feed did not answer within " + named + ". Check the connection and try again.");
    // The bound is far above both limits to allow for a slow machine. It only has to show that the
    // check ended by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
}

TEST(AppUpdate, CancelDuringTheDownloadAndAfterTheHandOver) {
  {
    UpdateFixture f;
    f.package_reply = [&f](const std::string&, int) {
      test::ServedReply reply{200, "OK", {}, f.package + std::string(100'000, '#')};
      // 1000 bytes of more than 100,000 arrive and then nothing more, so the download has visibly
      // begun but cannot finish.
      reply.send_only = 1000;
      reply.stall = true;
      return reply;
    };
    f.serve();
    // run_task blocks this thread until the install ends, so the cancel has to come from another
    // one. It waits for two events: the first announces the download, the second reports bytes
    // received.
    std::thread canceller([&] {
      EXPECT_TRUE(test::wait_until([&] { return f.phases().size() >= 2; }, "the download to begin"));
      EXPECT_TRUE(cancel_app_update(f.context().emit));
      EXPECT_FALSE(cancel_app_update(f.context().emit)) << "a second cancel is refused";
    });
    // The server stalls for ever: only the cancel ends the download.
    const auto installed = test::run_task(install_app_update(f.context()));
    // Joined before the first ASSERT, which may leave the test early: destroying a thread that is
    // still joinable ends the whole program.
    canceller.join();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), "Update download cancelled.");
    const auto phases = f.phases();
    // The cancelling event is the last one. Neither the refused second cancel nor the ended
    // install sends another after it.
    EXPECT_EQ(phases.back(), "cancelling Cancelling update download...");
    EXPECT_TRUE(f.started.empty() && f.steps.empty());
    EXPECT_EQ(APP_UPDATE_STATE.load(), OperationState::Idle);
  }
  {
    UpdateFixture f;
    f.serve();
    auto context = f.context();
    // Stays empty if the engine is never stopped, so the check below fails in that case too and
    // not only when the cancel is accepted.
    std::optional<bool> late_cancel;
    // Cancels from inside the step that stops the engine. By then the update has passed the point
    // of return: the cancel is refused and the install runs to its end.
    context.stop_engine = [&]() -> asio::awaitable<void> {
      late_cancel = cancel_app_update(context.emit);
      co_return;
    };
    const auto installed = test::run_task(install_app_update(context));
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(late_cancel, false);
    EXPECT_EQ(f.exit_code, 0);
    EXPECT_EQ(f.phases().back(), "complete Update installed.");
  }
}

TEST(AppUpdate, ASecondInstallIsRefusedWhileOneRuns) {
  // The claim lasts as long as the guard, here to the end of the test, and plays the part of an
  // install already running.
  auto guard = APP_UPDATE_STATE.claim();
  ASSERT_TRUE(guard);
  UpdateFixture f;
  f.serve();
  EXPECT_EQ(test::run_task(install_app_update(f.context())).error().message(), "An app update is already in progress.");
  // The refusal sends no event, as one would overwrite the progress shown for the install that is
  // running.
  EXPECT_TRUE(f.events.empty());
  EXPECT_TRUE(test::run_task(check_app_update(f.context()))) << "a check runs whatever the word holds";
}

TEST(AppUpdate, ProgressEventsClampTheirPercent) {
  std::vector<std::string> sent;
  const EventEmitter emit = [&](const std::string& name, const OrderedJson& payload) { sent.push_back(name + " " + payload.dump()); };
  // The percent is held between 0 and 100: -5 becomes 0 and 150 becomes 100. JSON has no number
  // for NaN, so that becomes null. An unknown total is null as well, while a total of 0 stays 0.
  emit_app_update_progress(emit, "downloading", "a", -5.0f, 1, std::nullopt);
  emit_app_update_progress(emit, "downloading", "b", 150.0f, 2, 10);
  emit_app_update_progress(emit, "downloading", "c", std::nanf(""), 3, 0);
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"(quenari://app-update-progress {"phase":"downloading","label":"a","progress":0.0,"downloadedBytes":1,"totalBytes":null})",
                      R"(quenari://app-update-progress {"phase":"downloading","label":"b","progress":100.0,"downloadedBytes":2,"totalBytes":10})",
                      R"(quenari://app-update-progress {"phase":"downloading","label":"c","progress":null,"downloadedBytes":3,"totalBytes":0})",
                  }));
  EXPECT_FALSE(cancel_app_update(emit)) << "nothing to cancel";
  // The count is still three, so a refused cancel sends no event of its own.
  EXPECT_EQ(sent.size(), 3u);
}

}  // namespace
}  // namespace quenari::installer
