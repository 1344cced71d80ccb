/*
 * Checks the rules for Python profiles on small folder trees made of placeholder files, without a
 * real interpreter. `make_profile` builds a complete profile, and the tests then alter it to see
 * what counts as complete, which Python version is chosen, what may be deleted and where
 * SentencePiece is taken from. The last test runs the install step itself and moves a profile from
 * its stage to the runtimes folder. Each test works in temporary folders of its own, but the
 * deletion cases share one tree and depend on their order.
 */
#include <gtest/gtest.h>

#include "core/runtime_layout.hpp"

#include <functional>

#include "installer/profile_install.hpp"
#include "installer/python_profiles.hpp"
#include "installer_support.hpp"
#include "task_support.hpp"

using namespace quenari;
using namespace quenari::installer;
namespace fs = std::filesystem;

namespace {

// The version is fixed for these trees; the choice between several versions has a test of its own.
constexpr const char* kSite = "lib/python3.11/site-packages";

// Creates missing parent folders too, so a test can name a deep path in one step.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  test::write_text(path, "");
}

/// A complete profile: the interpreter in `bin` and every package the engine needs.
void make_profile(const fs::path& profile) {
  touch(profile / "bin" / "python");
  // `librosa`, `numba` and `torch` are left out on purpose: a profile is complete without them,
  // and the tests add them where they matter.
  for (const char* entry : {"fastapi/__init__.py", "uvicorn/__init__.py", "pydantic/__init__.py", "soundfile.py",
                            "numpy/__init__.py", "sentencepiece/__init__.py", "huggingface_hub/__init__.py"}) {
    touch(profile / kSite / entry);
  }
}

}  // namespace

// The check also does work: for a profile with `librosa` or `numba` it creates their `__pycache__`
// folders, and it answers false if that fails. The rows therefore list the caches expected
// afterwards along with the answer.
TEST(PythonProfiles, CompletenessAndCacheFolders) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
    bool complete;
    std::vector<std::string> caches;  // cache folders expected afterwards
  };
  const std::vector<Case> cases{
      {"complete, interpreter in bin, no librosa or numba", [](const fs::path&) {}, true, {}},
      {"interpreter at the top only",
       [](const fs::path& p) {
         fs::remove_all(p / "bin");
         touch(p / "python");
       },
       true, {}},
      {"no interpreter", [](const fs::path& p) { fs::remove_all(p / "bin"); }, false, {}},
      {"a package missing", [](const fs::path& p) { fs::remove_all(p / kSite / "huggingface_hub"); }, false, {}},
      {"folders in place of soundfile.py and an __init__.py",
       [](const fs::path& p) {
         fs::remove(p / kSite / "soundfile.py");
         // Only the existence of an entry is tested, not its kind, so folders under these names
         // still count as the packages.
         fs::create_directories(p / kSite / "soundfile.py");
         fs::remove(p / kSite / "numpy/__init__.py");
         fs::create_directories(p / kSite / "numpy/__init__.py");
       },
       true, {}},
      {"a link to nothing in place of a package",
       [](const fs::path& p) {
         fs::remove(p / kSite / "uvicorn/__init__.py");
         // The test for existence follows links, so a link without a target counts as a missing
         // package.
         fs::create_symlink(p / "nowhere", p / kSite / "uvicorn/__init__.py");
       },
       false, {}},
      {"no site-packages folder", [](const fs::path& p) { fs::remove_all(p / "lib"); }, false, {}},
      {"librosa and numba get their caches",
       [](const fs::path& p) {
         // Two folders lead to three caches, because `librosa` gets one at its top and one in
         // `core`.
         fs::create_directories(p / kSite / "librosa/core");
         fs::create_directories(p / kSite / "numba");
       },
       true, {"librosa/core/__pycache__", "librosa/__pycache__", "numba/__pycache__"}},
      {"only numba", [](const fs::path& p) { fs::create_directories(p / kSite / "numba"); }, true, {"numba/__pycache__"}},
      {"a file named __pycache__ in numba",
       [](const fs::path& p) { touch(p / kSite / "numba/__pycache__"); }, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    make_profile(dir.path() / "c");
    c.change(dir.path() / "c");
    EXPECT_EQ(is_python_profile_complete(dir.path(), "c"), c.complete);
    // The first call may have created the caches, so the second one meets folders that already
    // exist and must accept them.
    EXPECT_EQ(is_python_profile_complete(dir.path(), "c"), c.complete);  // a second run answers the same
    for (const auto& cache : c.caches) EXPECT_TRUE(fs::is_directory(dir.path() / "c" / kSite / cache)) << cache;
    if (c.caches.empty() && c.complete) {
      // A profile without `numba` must not be given a `numba` folder just to hold a cache.
      EXPECT_FALSE(fs::exists(dir.path() / "c" / kSite / "numba/__pycache__"));
    }
  }
}

TEST(PythonProfiles, CachePreparationFailureNamesTheFolder) {
  test::TempDir dir;
  make_profile(dir.path() / "c");
  // A plain file occupies the place where the cache folder belongs, so creating the folder fails.
  touch(dir.path() / "c" / kSite / "numba/__pycache__");
  auto prepared = prepare_python_cache(dir.path() / "c");
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error().message(),
            "failed to prepare Python cache at " + (dir.path() / "c" / kSite / "numba/__pycache__").string());
  // The message names the folder only; the underlying error has to be kept as a cause.
  EXPECT_FALSE(prepared.error().causes().empty());
}

// Versions are compared as numbers. Compared as text, `python3.9` would rank above `python3.11`
// and the first row would choose the wrong folder. A bare `python3` ranks below `python3.7`.
TEST(PythonProfiles, SitePackagesOfTheNewestPythonVersion) {
  struct Case {
    std::vector<std::string> versions;  // lib/<name>/site-packages folders
    std::string chosen;
  };
  const std::vector<Case> cases{
      {{"python3.9", "python3.11"}, "python3.11"},
      {{"python3.11", "python3.10", "python3.9"}, "python3.11"},
      {{"python3.8", "python3.12", "python3.10"}, "python3.12"},
      {{"python3.9", "python3.10"}, "python3.10"},
      {{"python3", "python3.7"}, "python3.7"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    for (const auto& version : c.versions) fs::create_directories(dir.path() / "lib" / version / "site-packages");
    fs::create_directories(dir.path() / "lib" / "python3.99");  // no site-packages: not a candidate
    EXPECT_EQ(layout::profile_site_packages(dir.path()), dir.path() / "lib" / c.chosen / "site-packages") << c.chosen;
  }
}

TEST(PythonProfiles, TorchMarksTheOlderRuntime) {
  test::TempDir dir;
  make_profile(dir.path() / "c");
  make_profile(dir.path() / "g");
  touch(dir.path() / "c" / kSite / "torch/__init__.py");
  // Here `__init__.py` is a folder, which does not mark the profile as having Torch. This is
  // stricter than the completeness check, where a folder under a package's file name is enough.
  fs::create_directories(dir.path() / "g" / kSite / "torch/__init__.py");
  EXPECT_TRUE(profile_has_torch(dir.path(), "c"));
  EXPECT_FALSE(profile_has_torch(dir.path(), "g"));
  // A profile that does not exist answers false and raises no error.
  EXPECT_FALSE(profile_has_torch(dir.path(), "c.legacy"));
}

// The cases run in order on the same `py` folder, and each `arrange` starts from what the one
// before it left. Moving or removing a row changes what the later rows test.
TEST(PythonProfiles, DeletingAnOlderRuntimeChecksWhatItRemoves) {
  test::TempDir dir;
  const fs::path py = dir.path() / "py";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside / "keep");
  touch(outside / "keep" / "file");

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string selection;
    std::string message;  // "" for success
  };
  const std::vector<Case> cases{
      {"letter case differs", [&] { fs::create_directories(py / "c.legacy"); }, "Legacy-cpu",
       "Choose the older CPU or NVIDIA CUDA runtime to delete."},
      {"surrounding blanks", [] {}, " legacy-cpu", "Choose the older CPU or NVIDIA CUDA runtime to delete."},
      {"the whole py folder missing", [&] { fs::remove_all(py); }, "legacy-cpu",
       "Older runtime was not found: " + (py / "c.legacy").string()},
      {"a symbolic link to a folder",
       [&] {
         fs::create_directories(py);
         fs::create_directory_symlink(outside, py / "g.legacy");
       },
       "legacy-cuda", "Refusing to delete a non-directory or linked runtime profile."},
      {"a file", [&] { touch(py / "c.legacy"); }, "legacy-cpu",
       "Refusing to delete a non-directory or linked runtime profile."},
      {"a real folder holding a link out",
       [&] {
         // Removes the plain file left by the previous case, which would otherwise block the
         // folder of the same name.
         fs::remove(py / "c.legacy");
         fs::create_directories(py / "c.legacy" / "lib");
         // The deletion may remove this link but must not descend through it; the file kept in
         // `outside` proves that at the end.
         fs::create_directory_symlink(outside, py / "c.legacy" / "lib" / "elsewhere");
       },
       "legacy-cpu", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto deleted = delete_legacy_runtime_profile(py, c.selection);
    if (c.message.empty()) {
      EXPECT_TRUE(deleted.has_value()) << deleted.error().report();
    } else {
      ASSERT_FALSE(deleted.has_value());
      EXPECT_EQ(deleted.error().message(), c.message);
    }
  }
  EXPECT_FALSE(fs::exists(py / "c.legacy"));
  // The refused link is still in place after all the cases have run.
  EXPECT_TRUE(fs::is_symlink(py / "g.legacy"));
  EXPECT_TRUE(fs::exists(outside / "keep" / "file"));
}

TEST(PythonProfiles, SentencePieceComesFromTheFirstCurrentProfile) {
  // Builds a donor whose `marker` text tells later which profile was copied. Of its four metadata
  // folders only two qualify: the name must begin with lower-case `sentencepiece-` and end in
  // `.dist-info`, so the capitalised one and the `.bak` one stay behind.
  auto with_sentencepiece = [](const fs::path& profile, const std::string& marker) {
    make_profile(profile);
    test::write_text(profile / kSite / "sentencepiece/__init__.py", marker);
    touch(profile / kSite / "sentencepiece/sub/model.bin");
    touch(profile / kSite / ("sentencepiece-0.2.0.dist-info/METADATA"));
    touch(profile / kSite / ("sentencepiece-0.1.0.dist-info/METADATA"));
    touch(profile / kSite / ("SentencePiece-0.3.0.dist-info/METADATA"));
    touch(profile / kSite / ("sentencepiece-0.2.0.dist-info.bak/METADATA"));
  };
  {
    test::TempDir dir;
    const fs::path staged = dir.path() / "stage" / "common-cpu";
    touch(staged / kSite / "torch/__init__.py");
    // A `sentencepiece` folder without its `__init__.py` does not count as having the package, so
    // a donor is still needed.
    touch(staged / kSite / "sentencepiece/stale.txt");
    auto missing = supply_sentencepiece(staged, dir.path() / "py");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(),
              "The older compatibility runtime omits SentencePiece, and no current Python runtime provides it. Install "
              "the current runtime first.");

    // There is no `c` profile in this block, so the search goes on to `g`.
    with_sentencepiece(dir.path() / "py" / "g", "from g");
    ASSERT_TRUE(supply_sentencepiece(staged, dir.path() / "py").has_value());
    EXPECT_EQ(test::read_text(staged / kSite / "sentencepiece/__init__.py"), "from g");
    EXPECT_TRUE(fs::exists(staged / kSite / "sentencepiece/sub/model.bin"));
    // The copy is merged into the existing folder; a file that the donor lacks is left alone.
    EXPECT_TRUE(fs::exists(staged / kSite / "sentencepiece/stale.txt"));
    EXPECT_TRUE(fs::exists(staged / kSite / "sentencepiece-0.2.0.dist-info/METADATA"));
    EXPECT_TRUE(fs::exists(staged / kSite / "sentencepiece-0.1.0.dist-info/METADATA"));
    EXPECT_FALSE(fs::exists(staged / kSite / "SentencePiece-0.3.0.dist-info"));
    EXPECT_FALSE(fs::exists(staged / kSite / "sentencepiece-0.2.0.dist-info.bak"));
  }
  {
    test::TempDir dir;
    const fs::path staged = dir.path() / "stage" / "common-cuda";
    touch(staged / kSite / "torch/__init__.py");
    with_sentencepiece(dir.path() / "py" / "c", "from c");
    with_sentencepiece(dir.path() / "py" / "g", "from g");
    ASSERT_TRUE(supply_sentencepiece(staged, dir.path() / "py").has_value());
    // With both donors present `c` wins, although the staged profile is the CUDA one.
    EXPECT_EQ(test::read_text(staged / kSite / "sentencepiece/__init__.py"), "from c");
    // A profile that has its own keeps it, even with no donor at all.
    test::TempDir empty;
    ASSERT_TRUE(supply_sentencepiece(staged, empty.path() / "py").has_value());
  }
}

TEST(PythonProfiles, AProfileMovesOutOfItsStageOnlyWithLinksThatStayInIt) {
  // The profile folder leaves its stage for py: a link that stays in the stage
  // but leaves the profile would lead out of the runtimes root once moved.
  test::TempDir dir;
  const fs::path stage = dir.path() / "stage";
  const fs::path profile = stage / "python" / "envs" / "common-cpu";
  make_profile(profile);
  fs::create_directories(stage / "python" / "shared");
  // A relative link to a neighbour in the same folder still resolves after the move, so it is
  // allowed.
  fs::create_symlink("python", profile / "bin" / "python3");
  // From `lib` in the profile the three steps up pass `common-cpu` and `envs` and reach `python`,
  // so the link finds `python/shared` inside the stage. After a move to `py/c/lib` the same steps
  // would lead to `shared` beside `py`, outside the runtimes folder.
  fs::create_symlink("../../../shared", profile / "lib" / "shared");
  InstallerContext context;
  const fs::path profiles = dir.path() / "py";

  auto refused = test::run_task(install_python_profile(context, "cpu", "cpu", stage, profiles));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "runtime profile holds a link that leaves its folder: " + (profile / "lib" / "shared").string());
  // The links are checked before anything is moved, so a refusal leaves no profile behind and the
  // stage can be used for the second attempt.
  EXPECT_FALSE(fs::exists(profiles / "c"));

  fs::remove(profile / "lib" / "shared");
  auto installed = test::run_task(install_python_profile(context, "cpu", "cpu", stage, profiles));
  ASSERT_TRUE(installed.has_value()) << installed.error().report();
  // The link keeps its relative text; one rewritten to an absolute path would still point into the
  // stage.
  EXPECT_EQ(fs::read_symlink(profiles / "c" / "bin" / "python3"), "python");
}
