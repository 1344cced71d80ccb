// Unpacking runtime archives: the zip reader against a corpus of hostile
// archives made here, the bound on what an archive may unpack to, the format
// test, and the bsdtar route against hostile tar payloads.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "installer/archive.hpp"
#include "installer/extraction.hpp"
#include "installer_support.hpp"
#include "task_support.hpp"
#include "zip_builder.hpp"

namespace quenari::installer {
namespace {

namespace fs = std::filesystem;
using test::ZipEntry;

// A ".." takes back the component before it, so "a/../b.txt" becomes "b.txt", while
// "a/../../b.txt" has nothing left to take back and is refused as a whole. Backslashes count as
// separators before that rule runs, which is why "..\evil.txt" fails too. A colon marks a drive
// only after a single letter: "c:x" is refused and "ab:c/d" stays as it is.
TEST(RuntimeArchive, EntryNamesAreMadeSafeComponentByComponent) {
  struct Case {
    std::string name;
    // An empty optional means the name is refused.
    std::optional<std::string> safe;
  } cases[] = {
      {"bin/tool", "bin/tool"},
      {"dir\\file.txt", "dir/file.txt"},
      {"a/../b.txt", "b.txt"},
      {"./a//b", "a/b"},
      {"a/../../b.txt", std::nullopt},
      {"../evil.txt", std::nullopt},
      {"..\\evil.txt", std::nullopt},
      {"/etc/x", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"C:/x", std::nullopt},
      {"c:x", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"ab:c/d", "ab:c/d"},
  };
  for (const auto& c : cases) {
    const auto safe = safe_relative_path(c.name);
    // Fatal, because the comparison below dereferences both optionals and relies on them being set
    // together.
    ASSERT_EQ(safe.has_value(), c.safe.has_value()) << c.name;
    if (safe) {
      EXPECT_EQ(safe->generic_string(), *c.safe) << c.name;
    }
  }
}

// "PKxx" passes, so the two letters are enough of a signature, but the three bytes "PK\x03" do
// not: a file must hold at least four bytes to be judged. A full parse is left to the extraction,
// which reports damage in its own words.
TEST(RuntimeArchive, ZipFilesAreToldByTheirFirstBytes) {
  test::TempDir dir;
  struct Case {
    std::string content;
    bool zip;
  } cases[] = {{"PK\x03\x04rest", true}, {"PKxx", true}, {"PK\x03", false}, {"", false}, {"\x1f\x8b\x08\x00", false}};
  for (const auto& c : cases) {
    test::write_text(dir.path() / "f", c.content);
    EXPECT_EQ(is_zip_file(dir.path() / "f"), c.zip) << c.content.size();
  }
  // A file that cannot be opened counts as "not a zip" and raises no error.
  EXPECT_FALSE(is_zip_file(dir.path() / "missing"));
}

/// One hostile archive and what unpacking it must do.
struct HostileCase {
  const char* what;
  std::vector<ZipEntry> entries;
  std::string error;                    // "" when the unpack succeeds
  std::vector<std::string> written;     // files the stage then holds (relative)
};

// Each archive is unpacked into a fresh stage, and then the whole temporary folder is walked, so a
// file that landed beside the stage shows up as well as one inside it. A refused name does not
// fail the unpack: the entry is skipped and the next ones are still written.
TEST(RuntimeArchive, HostileArchivesNeverWriteOutsideTheStage) {
  // After name and content an entry may give its mode, compression method, flags and a wrong
  // checksum. Mode 0120777 marks a symbolic link, method 9 is Deflate64 and flag 1 means
  // encrypted. In the link cases the first entry becomes a plain file that holds the link's
  // target, so "link/escape.txt" then needs a folder where a file already stands, and creating it
  // fails. The file with the bad checksum stays in the stage, since the sum is known only after
  // its bytes are out.
  const HostileCase cases[] = {
      {"zip-slip, absolute and drive names are skipped",
       {{"../evil.txt", "x"}, {"/tmp/quenari-abs.txt", "x"}, {"C:/evil.txt", "x"}, {"ok.txt", "fine"}},
       "",
       {"ok.txt"}},
      {"backslashes separate folders", {{"dir\\sub\\file.txt", "x"}, {"dir\\..\\top.txt", "y"}}, "", {"dir/sub/file.txt", "top.txt"}},
      {"a link out of the stage is written as a file and never followed",
       {{"link", "../../outside", 0120777}, {"link/escape.txt", "x"}},
       "failed to create directory",
       {"link"}},
      {"a link cycle cannot hang the unpack", {{"a", "b", 0120777}, {"b", "a", 0120777}, {"a/x", "x"}}, "failed to create directory", {"a", "b"}},
      {"a bad checksum fails the entry's file", {{"first.txt", "ok"}, {"data.bin", "payload", 0100644, 0, 0, true}}, "failed to extract file", {"first.txt", "data.bin"}},
      {"Deflate64 fails with the entry-read message", {{"big.bin", "raw", 0100644, 9}}, "failed to read entry 0 from archive", {}},
      {"an encrypted entry fails with the entry-read message", {{"secret.txt", "zz", 0100644, 0, 1}}, "failed to read entry 0 from archive", {}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path archive = dir.path() / "payload.zip";
    // Two levels down, so that a climb of one or two folders still ends inside the temporary
    // folder, where the walk below finds it: "../evil.txt" would become deep/evil.txt, and
    // "../../outside" would point beside "deep".
    const fs::path stage = dir.path() / "deep" / "stage";
    fs::create_directories(stage);
    test::write_zip(archive, c.entries);
    const auto started = std::chrono::steady_clock::now();
    auto result = extract_zip_archive(archive, stage);
    // Real time is measured, because a link cycle that was followed would show as an unpack that
    // does not finish.
    EXPECT_LT(std::chrono::steady_clock::now() - started, test::kPatience) << c.what;
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.what << ": " << (result ? "" : result.error().report());
    } else {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_TRUE(result.error().message().starts_with(c.error)) << c.what << ": " << result.error().report();
    }
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      // The walk does not descend through linked folders, so a link is seen here as an entry of
      // its own.
      EXPECT_FALSE(e.is_symlink()) << c.what << ": " << e.path();
      if (e.is_regular_file() && e.path() != archive) {
        // The relative path of a file outside the stage begins with "..": deep/evil.txt seen from
        // deep/stage is "../evil.txt".
        const auto rel = e.path().lexically_relative(stage);
        EXPECT_NE(*rel.begin(), "..") << c.what << ": wrote " << e.path();
        found.push_back(rel.generic_string());
      }
    }
    // Directory iteration has no defined order, so both lists are sorted before they are compared.
    std::sort(found.begin(), found.end());
    auto expected = c.written;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << c.what;
  }
  // This absolute path lies outside the temporary folder, so the walk above could not have seen
  // it.
  EXPECT_FALSE(fs::exists("/tmp/quenari-abs.txt"));
}

// Run permission comes from the mode stored in the archive, while the link type in that same mode
// is ignored: the alias becomes a regular file whose text is the link's target.
TEST(RuntimeArchive, ExecutablesGetTheirRunBitAndLinksBecomeFiles) {
  test::TempDir dir;
  test::write_zip(dir.path() / "p.zip", {{"bin/", "", 040755}, {"bin/tool", "#!/bin/sh\n", 0100755},
                                         {"doc.txt", "text"}, {"bin/alias", "tool", 0120777}});
  // The folder "out" does not exist yet; the extraction has to create it.
  ASSERT_TRUE(extract_zip_archive(dir.path() / "p.zip", dir.path() / "out"));
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "out/bin/tool").c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  ASSERT_EQ(::stat((dir.path() / "out/doc.txt").c_str(), &info), 0);
  EXPECT_FALSE(info.st_mode & S_IXUSR);
  EXPECT_FALSE(fs::is_symlink(dir.path() / "out/bin/alias"));
  EXPECT_EQ(test::read_text(dir.path() / "out/bin/alias"), "tool");
  // Unpacking again over the same stage overwrites in place.
  EXPECT_TRUE(extract_zip_archive(dir.path() / "p.zip", dir.path() / "out"));
}

// Two guards are tested: the calculation of the limit from archive size and free space, and its
// enforcement, first on the declared sizes and then on the bytes that really come out.
TEST(RuntimeArchive, WhatAnArchiveMayUnpackToIsBoundedBeforeAnythingPassesTheBound) {
  constexpr std::uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
  // The rows fit one formula: the larger of 64 MiB and 20 times the archive, but at most the free
  // space less 128 MiB. A 1 MiB archive would get 20 MiB by the factor and is raised to 64 MiB.
  // With 100 MiB free the reserve exceeds the space, and the result has to be 0, because an
  // unsigned difference would wrap to a huge limit.
  struct Bound {
    std::uint64_t archive, free, limit;
  } bounds[] = {
      {1 * MiB, 100 * GiB, 64 * MiB},            // small archives may still unpack to 64 MiB
      {1 * GiB, 100 * GiB, 20 * GiB},            // 20 times the archive
      {1 * GiB, 5 * GiB, 5 * GiB - 128 * MiB},   // within the free space, less a reserve
      {1 * MiB, 100 * MiB, 0},                   // a nearly full disk takes nothing
  };
  for (const auto& b : bounds) EXPECT_EQ(unpacked_size_limit(b.archive, b.free), b.limit) << b.archive << " " << b.free;

  // One half is 614400 bytes and fits the 1 MiB bound alone; two make 1228800 and do not, so the
  // declared sizes must be added up over the whole archive. The second case declares 10 bytes for
  // an entry of 2 MiB, which passes that sum and has to be caught while the data is written.
  const std::string half(600 * 1024, 'h');
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::string error;
  } cases[] = {
      {"entries that declare more than the bound: nothing is written", {{"a.bin", half}, {"b.bin", half}},
       "runtime archive would unpack to 1228800 bytes, more than the 1048576 bytes it may take"},
      {"an entry that holds more than it declares: stopped at the bound",
       {{"small.txt", "ok"}, {"liar.bin", std::string(2 * MiB, 'x'), 0100644, 0, 0, false, 10}},
       "runtime archive unpacks to more than the 1048576 bytes it may take"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::write_zip(dir.path() / "bomb.zip", c.entries);
    // The last argument replaces the calculated limit, which would be at least 64 MiB on a disk
    // with room and let both archives through.
    auto result = extract_zip_archive(dir.path() / "bomb.zip", dir.path() / "stage", nullptr, MiB);
    ASSERT_FALSE(result) << c.what;
    EXPECT_TRUE(result.error().report().find(c.error) != std::string::npos) << c.what << ": " << result.error().report();
    std::uint64_t written = 0;
    // With an error code a stage that was never created gives an empty walk instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir.path() / "stage", ec)) {
      if (e.is_regular_file()) written += e.file_size();
    }
    EXPECT_LE(written, MiB) << c.what;
  }
}

// "Opened" and "read" are separate failures with separate messages. The fake file starts with PK
// and is long enough to be taken for a zip, so the failure has to come from parsing its structure.
TEST(RuntimeArchive, ArchivesThatCannotBeOpenedOrRead) {
  test::TempDir dir;
  test::write_text(dir.path() / "fake.zip", "PK but not a zip archive at all");
  auto damaged = extract_zip_archive(dir.path() / "fake.zip", dir.path() / "out");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(), "failed to read archive " + (dir.path() / "fake.zip").string());
  auto missing = extract_zip_archive(dir.path() / "none.zip", dir.path() / "out");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to open archive " + (dir.path() / "none.zip").string());
}

// Runs a payload extraction to its end and keeps the progress events it emits. The callback
// captures this fixture's address, so the fixture must stay where it was built; the mutex member
// already rules out copying and moving. Tests read the events without the lock, after run has
// returned.
struct ExtractionFixture {
  test::TempDir dir;
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  std::vector<OrderedJson> events;
  std::mutex mutex;
  InstallerContext context;
  ExtractionFixture() {
    context.clock = clock;
    context.emit = [this](const std::string&, const OrderedJson& payload) {
      std::lock_guard lock(mutex);
      events.push_back(payload);
    };
  }
  // The stage is created for each run, since a refused payload takes it away again. The last two
  // arguments are the progress window: the extraction starts at 78 percent and ends at 87.
  Status run(const fs::path& archive, const fs::path& stage) {
    fs::create_directories(stage);
    return test::run_task(extract_runtime_payload(context, "native-cpu", 1000, archive, stage, 78.0f, 87.0f));
  }
};

// The label text is derived from the profile name "native-cpu", and the closing label comes with
// the exact end of the window, so the next install step can go on from there.
TEST(RuntimeExtraction, ZipRouteReportsWithinItsWindowAndEndsWithInstalled) {
  ExtractionFixture fx;
  test::write_zip(fx.dir.path() / "p.zip", {{"a.txt", "a"}});
  ASSERT_TRUE(fx.run(fx.dir.path() / "p.zip", fx.dir.path() / "stage"));
  // Fatal, because front and back are undefined on an empty list, and the start and end events
  // must be two different ones.
  ASSERT_GE(fx.events.size(), 2u);
  EXPECT_EQ(fx.events.front()["progress"], 78.0);
  EXPECT_EQ(fx.events.back()["label"], "Installed native CPU runtime.");
  EXPECT_EQ(fx.events.back()["progress"], 87.0);
  // Stops before the last event, which carries the closing label. Writing i + 1 on the left avoids
  // size() - 1, which would wrap on an empty list.
  for (std::size_t i = 0; i + 1 < fx.events.size(); ++i) {
    EXPECT_EQ(fx.events[i]["label"], "Extracting native CPU runtime...");
    EXPECT_GE(fx.events[i]["progress"].get<double>(), 78.0);
    EXPECT_LE(fx.events[i]["progress"].get<double>(), 87.0);
  }
  for (const auto& e : fx.events) EXPECT_EQ(e["phase"], "installing");
}

/// Writes the hostile payloads of the tests below into `folder` with Python's
/// tarfile and zipfile: the archives carry what a hostile server could send.
void write_hostile_payloads(const fs::path& folder) {
  const fs::path script = folder / "hostile_payloads.py";
  // The two bombs hold 300 MiB of zeros each, 314572800 bytes, fed in pieces so that the script
  // does not build them in memory. They compress to so little that 20 times the archive stays
  // under 64 MiB, and that minimum is the limit the refusals quote. In the link chain each name
  // looks harmless by itself, so a check of the target's text is not enough: the links have to be
  // resolved step by step against the archive's other entries.
  test::write_text(script, R"PY(
import io, sys, tarfile, zipfile
out = sys.argv[1]

class Zeros(io.RawIOBase):
    def __init__(self, size): self.left = size
    def readable(self): return True
    def readinto(self, buffer):
        n = min(len(buffer), self.left)
        buffer[:n] = bytes(n)
        self.left -= n
        return n

def tar(name, *members, mode="w"):
    with tarfile.open(f"{out}/{name}", mode) as archive:
        for info, data in members:
            archive.addfile(info, data)

def entry(name, kind=tarfile.REGTYPE, size=0, data=None, **fields):
    info = tarfile.TarInfo(name)
    info.type, info.size = kind, size
    for key, value in fields.items():
        setattr(info, key, value)
    return info, (data if data is not None else (io.BytesIO(b"x" * size) if size else None))

tar("device.tar", entry("bin/tool", size=1), entry("null", tarfile.CHRTYPE, devmajor=1, devminor=3))
tar("fifo.tar", entry("bin/tool", size=1), entry("pipe", tarfile.FIFOTYPE))
tar("hardlink-inside.tar", entry("bin/tool", size=1), entry("bin/again", tarfile.LNKTYPE, linkname="bin/tool"))
tar("hardlink-outside.tar", entry("etc", tarfile.SYMTYPE, linkname="/etc"), entry("pw", tarfile.LNKTYPE, linkname="etc/passwd"))
tar("hardlink-absolute.tar", entry("pw", tarfile.LNKTYPE, linkname="/etc/passwd"))
tar("link-out.tar", entry("bin/tool", size=1), entry("bin/outside", tarfile.SYMTYPE, linkname="/etc/passwd"))
# Every link reads as staying inside, yet followed as the system does each
# "b/.." and "aN/.." climbs one folder more: etc_chain is /etc.
chain = [entry("x", tarfile.DIRTYPE), entry("x/y", tarfile.SYMTYPE, linkname=".."),
         entry("b", tarfile.SYMTYPE, linkname="x/y"), entry("a1", tarfile.SYMTYPE, linkname="b/..")]
chain += [entry(f"a{i}", tarfile.SYMTYPE, linkname=f"a{i - 1}/..") for i in range(2, 16)]
tar("link-chain.tar", entry("bin/tool", size=1), *chain, entry("etc_chain", tarfile.SYMTYPE, linkname="a15/etc"))
# Forty-one links in a row, each plainly inside: more than a lookup follows.
tar("link-run.tar", entry("l0", tarfile.SYMTYPE, linkname="bin"), entry("bin", tarfile.DIRTYPE),
    *[entry(f"l{i}", tarfile.SYMTYPE, linkname=f"l{i - 1}") for i in range(1, 42)])
# Links of links, links through linked folders, a dangling link: all inside.
tar("link-chain-inside.tar", entry("lib/libfoo.so.1.2", size=1),
    entry("lib/libfoo.so.1", tarfile.SYMTYPE, linkname="libfoo.so.1.2"),
    entry("lib/libfoo.so", tarfile.SYMTYPE, linkname="libfoo.so.1"),
    entry("bin/tool", size=1), entry("x", tarfile.DIRTYPE), entry("x/y", tarfile.SYMTYPE, linkname=".."),
    entry("b", tarfile.SYMTYPE, linkname="x/y"), entry("tool", tarfile.SYMTYPE, linkname="b/x/y/bin/tool"),
    entry("libs", tarfile.SYMTYPE, linkname="b/bin/../lib"), entry("foo", tarfile.SYMTYPE, linkname="libs/libfoo.so"),
    entry("gone", tarfile.SYMTYPE, linkname="missing/file"))
tar("set-id.tar", entry("bin", tarfile.DIRTYPE, mode=0o2775), entry("bin/tool", size=1, mode=0o4755, uid=0, gid=0),
    entry("bin/theirs", size=1, mode=0o644, uid=1234, gid=1234, uname="someone"),
    entry("bin/inside", tarfile.SYMTYPE, linkname="tool"))
tar("bomb.tar.gz", entry("zeros.bin", size=300 << 20, data=io.BufferedReader(Zeros(300 << 20))), mode="w:gz")
with zipfile.ZipFile(f"{out}/bomb.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
    with archive.open("zeros.bin", "w") as member:
        for _ in range(300):
            member.write(bytes(1 << 20))
)PY");
  // The shell sees both paths in single quotes, so the temporary folder's name may hold spaces but
  // no single quote. ASSERT_EQ returns from the function on failure, which is why this helper
  // returns void.
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + script.string() + "' '" + folder.string() + "'").c_str()), 0);
}

// Whatever the reason for the failure, the same cleanup is expected: neither the stage nor the
// downloaded archive remains, and the closing label is not sent. The cases share one fixture and
// one stage path, so each also starts from what the one before it left.
TEST(RuntimeExtraction, HostilePayloadsAreRefusedWithNothingLeftBehind) {
  ExtractionFixture fx;
  write_hostile_payloads(fx.dir.path());
  test::FakePrograms programs(fx.dir.path() / "fakebin");
  // A bsdtar that writes part of the stage and then fails.
  programs.add("failing-tar", "while [ $# -gt 0 ]; do [ \"$1\" = -C ] && touch \"$2/half\"; shift; done\n"
                              "echo 'bsdtar: Damaged tar archive' >&2\nexit 1\n");
  // A hard link to this file, made by following the archive's links, would raise its link count.
  // The count is compared again after the last case.
  struct stat passwd_before {};
  ASSERT_EQ(::stat("/etc/passwd", &passwd_before), 0);
  struct Case {
    const char* archive;
    std::string error_start;
    // set-id.tar names another program because its content is acceptable, as a later test shows;
    // its failure has to come from the tar run itself.
    std::string tar = "bsdtar";
  } cases[] = {
      {"device.tar", "runtime archive holds a device, pipe or socket, which a runtime never needs: null"},
      {"fifo.tar", "runtime archive holds a device, pipe or socket, which a runtime never needs: pipe"},
      {"hardlink-inside.tar", "runtime archive holds a hard link, which a runtime never needs: bin/again"},
      {"hardlink-outside.tar", "runtime archive holds a link that leaves its folder: etc -> /etc"},
      {"hardlink-absolute.tar", "runtime archive holds a hard link, which a runtime never needs: pw"},
      {"link-out.tar", "runtime archive holds a link that leaves its folder: bin/outside -> /etc/passwd"},
      {"link-chain.tar", "runtime archive holds a link that leaves its folder: "},
      {"link-run.tar", "runtime archive holds a link that passes through more than 40 links: "},
      {"bomb.tar.gz", "runtime archive would unpack to 314572800 bytes, more than the 67108864 bytes it may take"},
      {"bomb.zip", "runtime archive would unpack to 314572800 bytes, more than the 67108864 bytes it may take"},
      {"set-id.tar", "bsdtar: Damaged tar archive", "failing-tar"},
      {"hostile_payloads.py", ""},  // not an archive: bsdtar's own message
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    fx.context.tar_program = c.tar;
    const fs::path stage = fx.dir.path() / "stage";
    auto result = fx.run(fx.dir.path() / c.archive, stage);
    ASSERT_FALSE(result);
    // For the file that is no archive the expected start is empty and matches everything, so the
    // next check asks for some message at least.
    EXPECT_TRUE(result.error().message().starts_with(c.error_start)) << result.error().report();
    EXPECT_FALSE(result.error().message().empty());
    // symlink_status looks at the path itself, so even a dangling link in the stage's place would
    // count as left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(stage))) << "the stage is removed";
    // The download matched its sum: fetched again it would bring the same refused bytes.
    EXPECT_FALSE(fs::exists(fx.dir.path() / c.archive)) << "the download is removed";
    EXPECT_NE(fx.events.back()["label"], "Installed native CPU runtime.");
  }
  struct stat passwd_after {};
  ASSERT_EQ(::stat("/etc/passwd", &passwd_after), 0);
  // The error texts alone would not show whether a link had been made before the refusal.
  EXPECT_EQ(passwd_after.st_nlink, passwd_before.st_nlink);
}

TEST(RuntimeExtraction, TarPayloadsKeepNoOwnerOrSetIdBit) {
  // As root (the project's CI), bsdtar would otherwise keep both.
  ExtractionFixture fx;
  write_hostile_payloads(fx.dir.path());
  const fs::path stage = fx.dir.path() / "stage";
  auto result = fx.run(fx.dir.path() / "set-id.tar", stage);
  ASSERT_TRUE(result.has_value()) << result.error().report();
  // In the archive "bin" has mode 02775, "bin/tool" has 04755 with owner 0, and "bin/theirs"
  // belongs to user 1234. Together they cover the set-group bit, the set-user bit and a foreign
  // owner.
  for (const char* name : {"bin", "bin/tool", "bin/theirs"}) {
    struct stat info {};
    ASSERT_EQ(::lstat((stage / name).c_str(), &info), 0) << name;
    // The mask 07000 covers set-user (04000), set-group (02000) and sticky (01000); the ordinary
    // permission bits are not judged here.
    EXPECT_EQ(info.st_mode & 07000, 0u) << name;
    // Files must belong to the user who runs the install, whatever owner the archive recorded.
    EXPECT_EQ(info.st_uid, ::geteuid()) << name;
  }
  EXPECT_TRUE(fs::is_symlink(stage / "bin/inside"));
  EXPECT_EQ(fx.events.back()["label"], "Installed native CPU runtime.");
}

// The counterpart to the refusals: chained links and links through linked folders are accepted as
// long as they resolve inside the stage. A check that refused every ".." would break this payload.
TEST(RuntimeExtraction, LinksThatStayInsideAreKept) {
  ExtractionFixture fx;
  write_hostile_payloads(fx.dir.path());
  const fs::path stage = fx.dir.path() / "stage";
  auto result = fx.run(fx.dir.path() / "link-chain-inside.tar", stage);
  ASSERT_TRUE(result.has_value()) << result.error().report();
  // The temporary folder may itself be reached through a link, so the stage is resolved before
  // targets are compared with it.
  const fs::path real_stage = fs::canonical(stage);
  // "b" leads to x/y, which is "..", seen from x, and so the stage itself. "tool" goes through
  // b/x/y and arrives at bin/tool. "foo" passes "libs", which is the lib folder, and then two more
  // links to libfoo.so.1.2.
  for (const auto& [link, target] : std::vector<std::pair<std::string, std::string>>{
           {"lib/libfoo.so", "lib/libfoo.so.1.2"}, {"b", "."}, {"tool", "bin/tool"}, {"foo", "lib/libfoo.so.1.2"}}) {
    EXPECT_TRUE(fs::is_symlink(stage / link)) << link;
    EXPECT_EQ(fs::canonical(stage / link), fs::canonical(real_stage / target)) << link;
  }
  // Its target does not exist, so canonical would throw; only the link itself can be checked.
  EXPECT_TRUE(fs::is_symlink(stage / "gone"));
  EXPECT_EQ(fx.events.back()["label"], "Installed native CPU runtime.");
}

// The cleanup has two steps with an order: setting aside frees the stage path at once, and the
// removal then deletes what was set aside. An install may begin between the two, so the second
// step must leave a stage at the normal path alone.
TEST(RuntimeExtraction, AStartRemovesTheStagesAnInstallCutShortLeft) {
  test::TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path stages = data / "cache" / "runtime-extract";
  // What a kill -9 during an extraction leaves, and a removal an earlier start did not finish.
  fs::create_directories(stages / "cpu" / "python" / "envs" / "common-cpu" / "lib");
  test::write_text(stages / "cpu" / "python" / "envs" / "common-cpu" / "lib" / "half.py", "x");
  fs::create_directories(dir.path() / "elsewhere");
  test::write_text(dir.path() / "elsewhere" / "keep.txt", "keep");
  // A removal that followed this link would delete keep.txt, which is outside the data folder.
  fs::create_directory_symlink(dir.path() / "elsewhere", stages / "cpu" / "out");
  fs::create_directories(data / "cache" / "runtime-extract.abandoned-1-2" / "native-cpu");
  const fs::path partial = data / "cache" / "runtime-downloads" / ("cpu." + std::string(64, 'a') + ".zip");
  fs::create_directories(partial.parent_path());
  test::write_text(partial, "partial download, resumed later");

  // From here the normal path is free, although the old files may still be on the disk under
  // another name.
  set_aside_abandoned_stages(data);
  EXPECT_FALSE(fs::exists(stages)) << "an install started now finds no stage";
  // An install that starts at once is not disturbed by the removal.
  fs::create_directories(stages / "cpu");
  test::write_text(stages / "cpu" / "new", "new");
  remove_abandoned_stages(data);

  std::vector<std::string> cache;
  // Listing the whole cache folder catches a leftover under whatever name it was set aside, and
  // shows that the partial download's folder was not swept up with the stages.
  for (const auto& entry : fs::directory_iterator(data / "cache")) cache.push_back(entry.path().filename().string());
  std::sort(cache.begin(), cache.end());
  EXPECT_EQ(cache, (std::vector<std::string>{"runtime-downloads", "runtime-extract"}));
  EXPECT_EQ(test::read_text(stages / "cpu" / "new"), "new");
  EXPECT_EQ(test::read_text(partial), "partial download, resumed later");
  EXPECT_EQ(test::read_text(dir.path() / "elsewhere" / "keep.txt"), "keep") << "a link is removed, not followed";

  // A data root without a cache folder: nothing to do, nothing made.
  set_aside_abandoned_stages(dir.path() / "none");
  remove_abandoned_stages(dir.path() / "none");
  EXPECT_FALSE(fs::exists(dir.path() / "none"));
}

// The estimate drives the progress shown while an extraction runs. The known sizes fit 18 MiB per
// second: 450 MiB give 25 seconds, 1024 MiB about 56.9 and 4320 MiB 240. A size that is unknown or
// zero gives 60 seconds.
TEST(RuntimeExtraction, EstimateAndTimeLimit) {
  EXPECT_FLOAT_EQ(expected_extraction_seconds(std::nullopt), 60.0f);
  EXPECT_FLOAT_EQ(expected_extraction_seconds(0), 60.0f);
  EXPECT_FLOAT_EQ(expected_extraction_seconds(471'859'200), 25.0f);
  EXPECT_NEAR(expected_extraction_seconds(1'073'741'824), 56.9f, 0.1f);
  EXPECT_FLOAT_EQ(expected_extraction_seconds(4'529'848'320), 240.0f);
  // Half of the expected time covers half of the window: 78 + 18 * 0.5 = 87. Past the expected
  // time the share stops at 0.96, here 95.28, so the bar does not show the end of the window
  // before the work is done.
  EXPECT_FLOAT_EQ(extraction_percent(78, 96, 12.5f, 25), 87.0f);
  EXPECT_FLOAT_EQ(extraction_percent(78, 96, 30, 25), 78 + 18 * 0.96f);

  ExtractionFixture fx;
  test::FakePrograms programs(fx.dir.path() / "fakebin");
  // With exec the sleep takes the shell's place, so stopping the started process stops the sleep
  // and leaves no child behind.
  programs.add("slow-tar", "exec sleep 300\n");  // far beyond the bound below
  fx.context.tar_program = "slow-tar";
  auto now = std::chrono::steady_clock::now();
  // Both callbacks refer to the local "now", so they may be called only while this test is
  // running.
  fx.context.monotonic = [&now] { return now; };
  // A fake sleep costs no real time but moves the monotonic clock on by 31 minutes, so the time
  // limit is passed while the program is still asleep.
  fx.clock->on_sleep = [&now](std::chrono::nanoseconds) { now += std::chrono::minutes(31); };
  test::write_text(fx.dir.path() / "t.tar", "tar");
  const auto started = std::chrono::steady_clock::now();
  auto result = fx.run(fx.dir.path() / "t.tar", fx.dir.path() / "stage");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "runtime extraction timed out");
  // This uses the real clock, not "now": it shows that the extraction did not wait for the
  // program's 300 seconds to run out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, test::kPatience);
}

}  // namespace
}  // namespace quenari::installer
