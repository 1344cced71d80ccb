// The interface's file commands through the command table (saving, reading,
// deleting, covers, revealing), the scratch folder, and where ffmpeg is found.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <thread>

#include "app/commands.hpp"
#include "dispatch_support.hpp"
#include "media/audiobook_files.hpp"
#include "media/ffmpeg.hpp"
#include "media/media_paths.hpp"
#include "media/output_files.hpp"
#include "media_support.hpp"
#include "platform/asset_map.hpp"

using namespace quenari;
using namespace quenari::test;
namespace fs = std::filesystem;

namespace {

// The root is held in the lambda's own capture, so the table keeps no reference to the sandbox.
// Commands that ask for the data root get this test's folder.
app::CommandTable commands_for(const MediaSandbox& box) {
  return app::build_program_commands([root = box.data_root()]() -> Result<fs::path> { return root; });
}

// These two build the pair that call() returns: a success flag, then the error message or the
// reply as JSON text.
std::pair<bool, std::string> refused(const std::string& message) { return {false, message}; }
// The reply is compared as dumped JSON, so answered(nullptr) stands for the text null, and a
// string reply carries its quotes and escapes.
std::pair<bool, std::string> answered(const Json& value) { return {true, value.dump()}; }

}  // namespace

TEST(MediaFiles, SavesAndReadsWholeFiles) {
  MediaSandbox box;
  const auto table = commands_for(box);
  const fs::path file = box.dir() / "new" / "deeper" / "notes.srt";
  // The test makes neither "new" nor "deeper", so the command has to create both. The numbers 104,
  // 195 and 169 are the letter h and the two UTF-8 bytes of é, which must arrive unchanged.
  EXPECT_EQ(call(table, "save_audio_file", {{"path", file}, {"bytes", {104, 195, 169}}}), answered(nullptr));
  EXPECT_EQ(read_text(file), "h\xC3\xA9");
  // One byte over a file of three shows that a save replaces the content; leftovers of the longer
  // text would fail the next check.
  EXPECT_EQ(call(table, "save_audio_file", {{"path", file}, {"bytes", {1}}}), answered(nullptr));
  EXPECT_EQ(read_text(file), "\x01");
  // The braces build a JSON array, so the expected reply is the list [1] and not the number 1.
  EXPECT_EQ(call(table, "read_audio_file", {{"path", file}}), answered({1}));
  // An empty list still makes a file, which reads back as [] and not as a missing one.
  EXPECT_EQ(call(table, "save_audio_file", {{"path", file}, {"bytes", Json::array()}}), answered(nullptr));
  EXPECT_EQ(call(table, "read_audio_file", {{"path", file}}), answered(Json::array()));

  // The first save created "new" as a folder, so writing to it as a file fails with the system's
  // own error text.
  EXPECT_EQ(call(table, "save_audio_file", {{"path", box.dir() / "new"}, {"bytes", {1}}}),
            refused("Is a directory (os error 21)"));
  EXPECT_EQ(call(table, "read_audio_file", {{"path", box.dir() / "none.wav"}}),
            refused("Reference audio file could not be found."));
  // An empty path counts as a missing file. A folder does exist, so it gets past that check and
  // fails only when it is read.
  EXPECT_EQ(call(table, "read_audio_file", {{"path", ""}}), refused("Reference audio file could not be found."));
  EXPECT_EQ(call(table, "read_audio_file", {{"path", box.dir()}}), refused("Is a directory (os error 21)"));
  // A byte goes up to 255, so 256 is one too many, and a single bad element refuses the whole
  // list.
  EXPECT_EQ(call(table, "save_audio_file", {{"path", file}, {"bytes", {1, 256}}}),
            refused("invalid args `bytes` for command `save_audio_file`: invalid value: integer `256`, expected u8"));
}

TEST(MediaFiles, KeepsInterfaceAudioInThePrivateScratchFolder) {
  MediaSandbox box;
  const auto table = commands_for(box);
  const fs::path recordings = box.scratch() / "recordings";
  const std::vector<std::pair<std::string, std::string>> names{
      {"", "recording.wav"},
      {"my take (1).wav", "my-take--1-.wav"},
      {"a/b\\c:d.wav", "a-b-c-d.wav"},
      {"../escape.wav", "..-escape.wav"},
      {"stimme-\xC3\xBC.wav", "stimme--.wav"},
  };
  // Letters, digits and dots stay, other characters become a dash, and an empty name gets a
  // default. In "my take (1).wav" the second space and the bracket give two dashes in a row. The ü
  // is two bytes but one dash, so replacement goes by character. Dots are kept, but without its
  // slash "../escape.wav" is a plain file name inside the folder.
  for (const auto& [name, file] : names) {
    EXPECT_EQ(call(table, "save_temp_audio_file", {{"filename", name}, {"bytes", {82, 73}}}),
              answered((recordings / file).string()));
    EXPECT_EQ(read_text(recordings / file), "RI");
  }
  struct stat st{};
  // The mode is checked on the scratch folder, the parent of "recordings": with 0700 no other user
  // can get to what lies below it.
  ASSERT_EQ(::stat(box.scratch().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // "." and ".." name folders: nothing is written.
  for (const char* name : {".", ".."}) {
    // Dots survive the renaming, so these two names would still mean the folder itself and its
    // parent. Only the form of a system error is checked, not which error it is.
    const auto [ok, message] = call(table, "save_temp_audio_file", {{"filename", name}, {"bytes", {1}}});
    EXPECT_FALSE(ok);
    EXPECT_NE(message.find("(os error "), std::string::npos) << message;
  }
  // Five names gave five separate files, and the two refused calls left nothing behind, not even a
  // temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(recordings), fs::directory_iterator()), 5);
}

TEST(MediaFiles, DeletesOnlyFilesTheApplicationMade) {
  MediaSandbox box;
  const auto table = commands_for(box);
  const fs::path chapters = box.data_root() / "audiobooks" / "b" / "chapters";
  fs::create_directories(chapters);
  const fs::path one = chapters / "one.m4a", two = chapters / "two.m4a";
  const fs::path scratch = box.scratch() / "recordings" / "take.wav";
  fs::create_directories(scratch.parent_path());
  // The Music folder lies inside the sandbox but outside both the data root and the scratch
  // folder, so its file plays the part of the user's own.
  const fs::path users = box.dir() / "Music" / "keep.mp3";
  fs::create_directories(users.parent_path());
  for (const auto& file : {one, two, scratch, users}) write_text(file, "x");
  // The link sits in an allowed folder while its target does not, so the result shows whether the
  // link or its target is judged and removed.
  fs::create_symlink(users, chapters / "link.mp3");

  const std::string outside = "Only files that Quenari made can be deleted: ";
  // Every path is checked first: one outside refuses the call before anything goes.
  EXPECT_EQ(call(table, "delete_audio_files", {{"paths", {one, users}}}), refused(outside + users.string()));
  // This path begins inside the chapters folder, but its four ".." steps climb past "b" and
  // "audiobooks" to the data root and then out of it. Comparing only the start of the text would
  // let it through. The message repeats the path as it was given.
  EXPECT_EQ(call(table, "delete_audio_files", {{"paths", {(chapters / ".." / ".." / ".." / ".." / "Music" / "keep.mp3")}}}),
            refused(outside + (chapters / ".." / ".." / ".." / ".." / "Music" / "keep.mp3").string()));
  // The allowed file came first in the refused list, so its survival shows that no deletion starts
  // before the whole list is checked.
  EXPECT_TRUE(fs::exists(one));
  EXPECT_TRUE(fs::exists(users));

  // Missing files are skipped; a link goes, not what it points to.
  EXPECT_EQ(call(table, "delete_audio_files", {{"paths", {one, chapters / "gone.m4a", scratch, chapters / "link.mp3"}}}),
            answered(nullptr));
  // is_symlink looks at the entry itself, whereas exists would follow the link to its target.
  EXPECT_FALSE(fs::exists(one) || fs::exists(scratch) || fs::is_symlink(chapters / "link.mp3"));
  EXPECT_TRUE(fs::exists(users));
  EXPECT_EQ(call(table, "delete_audio_files", {{"paths", Json::array()}}), answered(nullptr));

  // A folder is never removed; the paths after it are left alone.
  EXPECT_EQ(call(table, "delete_audio_files", {{"paths", {chapters, two}}}), refused("Is a directory (os error 21)"));
  EXPECT_TRUE(fs::exists(two));
}

TEST(MediaFiles, CoversByBookAndPictureType) {
  MediaSandbox box;
  const auto table = commands_for(box);
  const fs::path covers = box.data_root() / "audiobook-covers";
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"book-k3j9", "PNG", "book-k3j9.png"}, {"book-k3j9", "jpeg", "book-k3j9.jpg"}, {"book-k3j9", ".png", "book-k3j9.jpg"},
      {"book-k3j9", "WebP", "book-k3j9.webp"}, {"../..", "", "~2E~2E~2F~2E~2E.jpg"}, {"Book 7.5", "png", "Book~207~2E5.png"},
      {"Book75", "png", "Book75.png"},
  };
  // The picture type is matched without regard to case and "jpeg" is shortened to "jpg"; an empty
  // type or one with a leading dot falls back to "jpg". In the id, a character other than a
  // letter, digit or dash becomes "~" and its hex code: in "Book 7.5" the space gives ~20 and the
  // dot ~2E, hence Book~207~2E5.
  for (const auto& [book, extension, file] : cases) {
    EXPECT_EQ(call(table, "save_audiobook_cover", {{"bookId", book}, {"extension", extension}, {"bytes", {7}}}),
              answered((covers / file).string()));
    EXPECT_EQ(read_text(covers / file), "\x07");
  }
  // Each book keeps its own cover: ids that differ never share a file.
  call(table, "save_audiobook_cover", {{"bookId", "Book 7.5"}, {"extension", "png"}, {"bytes", {1}}});
  call(table, "save_audiobook_cover", {{"bookId", "Book75"}, {"extension", "png"}, {"bytes", {2}}});
  // Dropping the space and the dot instead of escaping them would turn both ids into "Book75", and
  // the second save would overwrite the first cover.
  EXPECT_EQ(read_text(covers / "Book~207~2E5.png"), "\x01");
  EXPECT_EQ(read_text(covers / "Book75.png"), "\x02");
  EXPECT_EQ(call(table, "save_audiobook_cover", {{"bookId", ""}, {"extension", "png"}, {"bytes", {7}}}),
            refused("The audiobook id is empty."));
}

TEST(MediaFiles, BookTextsKeptByBookInsideTheAudiobookFolder) {
  MediaSandbox box;
  const auto table = commands_for(box);
  const fs::path books = box.data_root() / "audiobooks";
  EXPECT_EQ(call(table, "load_audiobook_text", {{"bookId", "book-k3j9"}}), answered(nullptr));
  // Loading only looks: a book without text answers null, and no folder is made on the way.
  EXPECT_FALSE(fs::exists(books));

  const std::vector<std::tuple<std::string, std::string, fs::path>> cases{
      {"book-k3j9", "{\"chapters\":{\"c\":\"Caf\u00e9 \u2014 \\\"quoted\\\"\"}}", books / "book-k3j9" / "text.json"},
      {"../..", "[]", books / "~2E~2E~2F~2E~2E" / "text.json"},
      {"Book 7.5", "", books / "Book~207~2E5" / "text.json"},
  };
  // The text is stored as it comes and need not be JSON. The empty text of the last case loads as
  // an empty string, which stays distinct from the null of a book never saved.
  for (const auto& [book, text, path] : cases) {
    SCOPED_TRACE(book);
    EXPECT_EQ(call(table, "save_audiobook_text", {{"bookId", book}, {"text", text}}), answered(path.string()));
    EXPECT_EQ(read_text(path), text);
    EXPECT_EQ(call(table, "load_audiobook_text", {{"bookId", book}}), answered(text));
  }
  // A later save replaces the whole text, also with a shorter one.
  EXPECT_EQ(call(table, "save_audiobook_text", {{"bookId", "book-k3j9"}, {"text", "{}"}}),
            answered((books / "book-k3j9" / "text.json").string()));
  EXPECT_EQ(call(table, "load_audiobook_text", {{"bookId", "book-k3j9"}}), answered("{}"));

  // Ids that differ never read each other's text; ids that name no folder are refused.
  const std::vector<std::string> neighbours{"book.abc12345", "book/abc12345", "bookabc12345", "book~2Eabc12345",
                                            ".", "..", "b\u00FCcher", "b\u00E4cher", "\u00FC", "\u00E4"};
  // All ids are saved before any is loaded, so two that shared a file would show up below as the
  // wrong text. "book~2Eabc12345" is the escaped form of "book.abc12345", so "~" needs escaping
  // too. The letters ü and ä share their first UTF-8 byte, so both bytes must count.
  for (const auto& book : neighbours) {
    ASSERT_TRUE(call(table, "save_audiobook_text", {{"bookId", book}, {"text", "[\"" + book + "\"]"}}).first) << book;
  }
  for (const auto& book : neighbours) {
    EXPECT_EQ(call(table, "load_audiobook_text", {{"bookId", book}}), answered("[\"" + book + "\"]")) << book;
  }
  for (const auto& [book, message] : std::vector<std::pair<std::string, std::string>>{
           {"", "The audiobook id is empty."}, {std::string(201, 'b'), "The audiobook id is too long."}}) {
    // Save and load apply the same id check, so a bad id is reported on loading too and not
    // answered with null as if the book had no text.
    EXPECT_EQ(call(table, "save_audiobook_text", {{"bookId", book}, {"text", "[]"}}), refused(message));
    EXPECT_EQ(call(table, "load_audiobook_text", {{"bookId", book}}), refused(message));
  }
  EXPECT_FALSE(fs::exists(books / "book")) << "no id falls back to a shared folder";

  fs::create_directories(books / "book-bad");
  // The file is written directly because the bytes FF and FE never occur in UTF-8. The reply is a
  // JSON string and could not carry them.
  write_text(books / "book-bad" / "text.json", "\xff\xfe");
  EXPECT_EQ(call(table, "load_audiobook_text", {{"bookId", "book-bad"}}),
            refused("The stored text of this book is not valid UTF-8."));
  // With a folder in the place of text.json, both commands must fail; for the save only the
  // failure is checked, not its message.
  fs::create_directories(books / "book-dir" / "text.json");
  EXPECT_EQ(call(table, "load_audiobook_text", {{"bookId", "book-dir"}}), refused("Is a directory (os error 21)"));
  EXPECT_EQ(call(table, "save_audiobook_text", {{"bookId", "book-dir"}, {"text", "{}"}}).first, false);
}

TEST(MediaFiles, StartUpRemovesOnlyThePartialFilesOfChapterStoresCutShort) {
  MediaSandbox box;
  const fs::path books = box.data_root() / "audiobooks";
  const fs::path chapters = books / "book-a1b2c3d4" / "chapters";
  const fs::path other = books / "book-e5f6g7h8" / "chapters";
  const fs::path user = box.dir() / "Music";
  for (const auto& folder : {chapters, other, user}) fs::create_directories(folder);
  // What a store killed while ffmpeg wrote leaves: its hidden temporary file.
  const std::set<std::string> partial{".chapter-x1y2z3w4.m4a.Ab12Cd.m4a", ".chapter.m4a.000000.m4a"};
  const std::set<std::string> kept{
      "chapter-x1y2z3w4.m4a",                                                   // the finished chapter
      ".chapter-x1y2z3w4.m4a.Ab12Cd.m4a.txt", "chapter-x1y2z3w4.m4a.Ab12Cd.m4a",  // names that only look alike
      ".chapter-x1y2z3w4.m4a.Ab12C.m4a",      ".chapter-x1y2z3w4.m4a.Ab-2Cd.m4a",
      ".chapter-x1y2z3w4.m4a.Ab12Cd.mp3",     ".my take.m4a.Ab12Cd.m4a",
      ".chapter-x1.wav.Ab12Cd.wav",           ".text.json.Ab12Cd",
  };
  for (const auto* names : {&partial, &kept}) {
    // Both groups get the same content, so only the name can decide what is removed.
    for (const auto& name : *names) write_text(chapters / name, std::string(4096, 'x'));
  }
  // A second book shows that the sweep visits each book folder and not just one.
  write_text(other / ".chapter-q.m4a.Zz9Yy8.m4a", "partial");
  // Outside a book's chapters folder, and behind links, nothing is the app's partial file.
  write_text(books / ".chapter-q.m4a.Zz9Yy8.m4a", "x");
  write_text(user / ".chapter-q.m4a.Zz9Yy8.m4a", "the user's");
  // Links could lead the sweep out of the data root at two levels: the book folder itself, and the
  // chapters folder inside a real book.
  fs::create_directory_symlink(user, books / "book-link");
  fs::create_directories(books / "book-inner");
  fs::create_directory_symlink(user, books / "book-inner" / "chapters");
  // "Folder" and "Link00" are six characters long, so these two names fit the shape fully. Only
  // the kind of entry, a folder and a link, keeps them.
  fs::create_directories(chapters / ".chapter-f.m4a.Folder.m4a");
  fs::create_symlink(user / ".chapter-q.m4a.Zz9Yy8.m4a", chapters / ".chapter-l.m4a.Link00.m4a");
  // A store of this run under way: its file is named as the sweep looks for, and it stays.
  std::optional<media::PendingOutput> live;
  {
    // The reservation moves into the optional, so the file must outlive the moved-from object at
    // the end of this block. The optional lets the test end the store later with reset().
    auto reserved = media::PendingOutput::reserve(chapters / "chapter-live.m4a");
    ASSERT_TRUE(reserved);
    live.emplace(std::move(*reserved));
  }
  // This proves that the live file's name fits the shape, so its survival below is not owed to a
  // name the sweep would pass over anyway.
  EXPECT_EQ(media::pending_output_destination(live->path().filename().string()), "chapter-live.m4a");

  // The three are the two partial files in the first book and the one in the second.
  EXPECT_EQ(media::remove_partial_chapter_audio(box.data_root()), 3);
  auto expected = kept;
  expected.insert({".chapter-f.m4a.Folder.m4a", ".chapter-l.m4a.Link00.m4a", live->path().filename().string()});
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(chapters)) found.insert(entry.path().filename().string());
  EXPECT_EQ(found, expected);
  // The emptied chapters folder itself stays.
  EXPECT_TRUE(fs::is_empty(other));
  EXPECT_EQ(read_text(user / ".chapter-q.m4a.Zz9Yy8.m4a"), "the user's");
  EXPECT_TRUE(fs::exists(books / ".chapter-q.m4a.Zz9Yy8.m4a"));

  // Once that store ends its file is gone with it; a data root without books is fine.
  live.reset();
  // The folder and the link with fitting names are still there, so zero also shows that they are
  // not counted.
  EXPECT_EQ(media::remove_partial_chapter_audio(box.data_root()), 0);
  EXPECT_EQ(media::remove_partial_chapter_audio(box.dir() / "nothing"), 0);
}

TEST(MediaFiles, ArgumentsDecodeAsTheInterfaceSendsThem) {
  MediaSandbox box;
  const auto table = commands_for(box);
  // The source is missing on purpose: a call whose arguments decode gets as far as the command's
  // own complaint about it, so the message tells which stage was reached, and no audio is needed.
  const Json source = (box.dir() / "missing.wav").string();
  const auto merge = [&](const Json& chapters) {
    // The source list is empty for the same reason: well-formed chapters end in the "No chapter
    // audio files" message, badly formed ones in "invalid args".
    return call(table, "merge_audio_files",
                {{"sourcePaths", Json::array()}, {"destinationPath", "/b.m4b"}, {"format", "m4b"}, {"chapters", chapters}});
  };
  const std::string no_chapters = "No chapter audio files were provided for export.";
  const std::string bad_chapters = "invalid args `chapters` for command `merge_audio_files`: ";
  EXPECT_EQ(merge(nullptr), refused(no_chapters));
  // A chapter may come as an object, where the unknown "id" is ignored, or as a list of title and
  // duration in that order. A whole number will do for the duration.
  EXPECT_EQ(merge({{{"title", "One"}, {"durationSeconds", 12}, {"id", "x"}}, {"Two", 1.5}}), refused(no_chapters));
  // The list form must have exactly the two elements; a third is refused, unlike an extra field in
  // the object form.
  EXPECT_EQ(merge({{"Two", 1.5, 3}}), refused(bad_chapters + "invalid length 3, expected struct AudiobookChapterExport with 2 elements"));
  EXPECT_EQ(merge({{{"title", "One"}}}), refused(bad_chapters + "missing field `durationSeconds`"));
  EXPECT_EQ(merge({{{"title", 1}, {"durationSeconds", 1}}}), refused(bad_chapters + "invalid type: integer `1`, expected a string"));
  EXPECT_EQ(merge({"One"}), refused(bad_chapters + "invalid type: string \"One\", expected struct AudiobookChapterExport"));

  const auto transcode = [&](const Json& bitrate) {
    return call(table, "transcode_audio_file",
                {{"sourcePath", source}, {"destinationPath", "/o.mp3"}, {"format", "mp3"}, {"deleteSource", false},
                 {"bitrateKbps", bitrate}});
  };
  // Null counts as no bitrate given, so the call goes on to the source check.
  EXPECT_EQ(transcode(nullptr), refused("Source audio file does not exist."));
  EXPECT_EQ(transcode(-1), refused("invalid args `bitrateKbps` for command `transcode_audio_file`: invalid value: "
                                   "integer `-1`, expected u32"));
  // A fraction is neither rounded nor cut to 192. It is reported as a wrong type, while -1 above
  // is a wrong value of the right type.
  EXPECT_EQ(transcode(192.5), refused("invalid args `bitrateKbps` for command `transcode_audio_file`: invalid type: "
                                      "floating point `192.5`, expected u32"));
  // The bitrate is left out here as well, but only deleteSource is reported: it has no default and
  // must be sent.
  EXPECT_EQ(call(table, "transcode_audio_file", {{"sourcePath", source}, {"destinationPath", "/o"}, {"format", "mp3"}}),
            refused("invalid args `deleteSource` for command `transcode_audio_file`: command transcode_audio_file "
                    "missing required key deleteSource"));
}

TEST(MediaReveal, OpensTheFileManagerOnTheFolder) {
  MediaSandbox box;
  const auto table = commands_for(box);
  const fs::path folder = box.dir() / "My Exports";
  fs::create_directories(folder);
  const fs::path file = folder / "book #1.m4b";
  write_text(file, "x");
  const fs::path log = box.dir() / "opened.log";
  box.fake_program("xdg-open", "echo \"xdg-open $*\" >> '" + log.string() + "'");
  // The fake ends with the result of its file test, so it fails until "has-fm" exists. Creating
  // that file later switches the file manager on without a new fake.
  box.fake_program("gdbus", "echo \"gdbus $*\" >> '" + log.string() + "'; [ -e '" + (box.dir() / "has-fm").string() + "' ]");
  // What the fakes were started with; the file manager is not waited for, so its line may come late.
  const auto opened = [&](long lines) {
    std::string text;
    EXPECT_TRUE(wait_until([&] { text = read_text(log);
                                 return std::count(text.begin(), text.end(), '\n') >= lines; },
                           "the opener's lines"));
    // Removing the log lets the next step start from nothing, so each comparison covers one call
    // only.
    fs::remove(log);
    return text;
  };
  // The space becomes %20 and the "#" becomes %23, since a bare "#" would begin a fragment and cut
  // the file name short. The sandbox path is inserted as it is, so it must hold no characters that
  // need escaping.
  const std::string folder_uri = "file://" + box.dir().string() + "/My%20Exports";
  // The blank before the line end belongs to the match: the fake joins its arguments with blanks,
  // so an empty last argument shows up as just that.
  const std::string show_items = "gdbus call --session --timeout 3 --dest org.freedesktop.FileManager1 --object-path "
                                 "/org/freedesktop/FileManager1 --method org.freedesktop.FileManager1.ShowItems ['" +
                                 folder_uri + "/book%20%231.m4b'] \n";
  {
    // Without a bus address gdbus is not tried at all, and the folder holding the file is opened
    // directly.
    ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    EXPECT_EQ(call(table, "reveal_in_explorer", {{"path", file}}), answered(nullptr));
    EXPECT_EQ(opened(1), "xdg-open " + folder_uri + "\n");
  }
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere");
  // No file manager answers on the bus: the folder opens without a selection.
  EXPECT_EQ(call(table, "reveal_in_explorer", {{"path", file}}), answered(nullptr));
  // Both lines are needed, in this order: the request to select the file fails first, and only
  // then does the folder open.
  EXPECT_EQ(opened(2), show_items + "xdg-open " + folder_uri + "\n");
  write_text(box.dir() / "has-fm", "");
  EXPECT_EQ(call(table, "reveal_in_explorer", {{"path", file}}), answered(nullptr));
  // Once the request succeeds xdg-open must stay out, or the user would get two windows.
  EXPECT_EQ(opened(1), show_items);
  // A folder is opened itself, without asking the bus to select it, although a file manager would
  // answer now.
  EXPECT_EQ(call(table, "reveal_in_explorer", {{"path", folder}}), answered(nullptr));
  EXPECT_EQ(opened(1), "xdg-open " + folder_uri + "\n");

  EXPECT_EQ(call(table, "reveal_in_explorer", {{"path", folder / "none.m4b"}}), refused("Exported file could not be found."));
  const fs::path cwd = fs::current_path();
  // A bare file name is found through the working directory, so it passes the file check, but it
  // has no parent folder to open. The working directory belongs to the whole process and is put
  // back right after.
  fs::current_path(folder);
  EXPECT_EQ(call(table, "reveal_in_explorer", {{"path", "book #1.m4b"}}), refused("Export destination folder could not be found."));
  fs::current_path(cwd);
  box.hide_system_programs();
  // With the system's programs hidden and the fake gone there is no opener left to start, and the
  // failed start must reach the caller as an error.
  fs::remove(box.dir() / "bin" / "xdg-open");
  EXPECT_EQ(call(table, "reveal_in_explorer", {{"path", folder}}), refused("No such file or directory (os error 2)"));
}

TEST(MediaFfmpegLookup, AWorkingCopyOfTheShippedProgramInTheDataRoot) {
  MediaSandbox box;
  const DataRootFn data_root = box.context().data_root;
  const fs::path resources = box.dir() / "app";
  // The override points at a folder without a shipped program, so the first lookup has to fall
  // back to the plain name, which is searched for on the system.
  ScopedEnv resource_dir("QUENARI_RESOURCE_DIR", resources.string());
  EXPECT_EQ(media::resolve_ffmpeg(data_root), "ffmpeg");  // nothing ships: the system's

  const fs::path shipped = resources / "resources" / "ffmpeg" / "ffmpeg";
  fs::create_directories(shipped.parent_path());
  // The script names itself on the error output and fails, so a command that runs it reveals by
  // its error message which version ran.
  write_text(shipped, "#!/bin/sh\necho 'shipped ffmpeg' >&2; exit 1\n");
  fs::permissions(shipped, fs::perms::owner_all);
  const fs::path copy = box.data_root() / "bin" / "ffmpeg";
  EXPECT_EQ(media::resolve_ffmpeg(data_root), copy);
  EXPECT_EQ(read_text(copy), read_text(shipped));
  // The copy carries the shipped file's time, not the time of copying.
  EXPECT_EQ(fs::last_write_time(copy), fs::last_write_time(shipped));
  // Text and time would be the same after a needless second copy, but a newly created file would
  // normally have another inode.
  const auto inode = [](const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_ino;
  };
  const auto first = inode(copy);
  EXPECT_EQ(media::resolve_ffmpeg(data_root), copy);
  EXPECT_EQ(inode(copy), first);  // current: not copied again

  // "updated" is as long as "shipped", so the size of the file does not change, and a check by
  // size alone would keep the old copy.
  write_text(shipped, "#!/bin/sh\necho 'updated ffmpeg' >&2; exit 1\n");
  EXPECT_EQ(media::resolve_ffmpeg(data_root), copy);
  EXPECT_EQ(read_text(copy), read_text(shipped));
  // The shipped file has not changed since the last lookup, so the missing copy alone must be
  // reason enough to make it again.
  fs::remove(copy);
  EXPECT_EQ(media::resolve_ffmpeg(data_root), copy);

  // Commands run the working copy.
  const auto table = commands_for(box);
  write_text(box.dir() / "in.wav", "x");
  // The error is what the script printed, without its line end, so the command really ran the
  // refreshed copy.
  EXPECT_EQ(call(table, "extract_media_audio", {{"sourcePath", box.dir() / "in.wav"}}), refused("updated ffmpeg"));

  // No data root, or no room for bin: the system's ffmpeg, silently.
  EXPECT_EQ(media::resolve_ffmpeg([]() -> Result<fs::path> { return fail("no data root"); }), "ffmpeg");
  // The root is a plain file here, so no "bin" folder can be made below it.
  write_text(box.dir() / "file-root", "");
  EXPECT_EQ(media::resolve_ffmpeg([&]() -> Result<fs::path> { return box.dir() / "file-root"; }), "ffmpeg");
  // The resource override still holds, and its folder contains no cover, which gives an empty
  // result and not an error.
  EXPECT_EQ(media::default_audiobook_cover(), std::nullopt);
}

TEST(MediaCover, TheDefaultCoverShipsWithTheHostAndInTheInterface) {
  // No override is set here, so the lookup finds the cover that belongs to the program under test.
  const auto cover = media::default_audiobook_cover();
  ASSERT_TRUE(cover);
  // JPEG pictures are reported under the codec name mjpeg, and a single entry means the file holds
  // nothing else.
  EXPECT_EQ(stream_codecs(probe_media(*cover)), std::vector<std::string>{"mjpeg"});
  // The key is the exact file name in the built interface, so it has to be changed here when that
  // name changes.
  const auto embedded = platform::embedded_asset_map().get("/assets/audiobook-cover-DSCog6kT.jpg");
  ASSERT_TRUE(embedded);
  // The whole content is compared, so the host's cover and the interface's must be replaced
  // together.
  EXPECT_EQ(std::string(embedded->begin(), embedded->end()), read_text(*cover));
}
