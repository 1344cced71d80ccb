// The media commands' fixed rules, without running ffmpeg: output codec
// arguments and bitrates, file names, the chapter metadata text, the concat
// list and the merge command line.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "media/audio_args.hpp"
#include "media/audiobook_merge.hpp"
#include "media/conversions.hpp"
#include "media/ffmetadata.hpp"
#include "media/ffmpeg.hpp"
#include "media/media_names.hpp"
#include "media/reveal.hpp"

using namespace quenari;
using namespace quenari::media;
using Args = std::vector<std::string>;

// The words are matched exactly: capitals, a leading space, a leading dot and an empty word are
// refused, not tidied. The bitrate goes into the arguments as "<n>k" for AAC and MP3, while WAV
// ignores it, so 320 leaves no trace there. The bitrates themselves are judged separately, by
// apply_bitrate_rule.
TEST(MediaRules, OutputArgumentsByFormatWord) {
  const std::string refused = "Audio bitrate must be 64, 96, 128, 160, 192, 256, or 320 kbps.";
  struct Case {
    std::string format;
    std::uint32_t bitrate;
    Args args;  // empty: refused
  };
  const std::vector<Case> cases{
      {"m4a", 128, {"-vn", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"}},
      {"m4b", 128, {"-vn", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"}},
      {"mp3", 64, {"-vn", "-c:a", "libmp3lame", "-b:a", "64k"}},
      {"wav", 320, {"-vn", "-c:a", "pcm_s16le"}},
      {"MP3", 192, {}},
      {"", 192, {}},
      {" mp3", 192, {}},
      {".wav", 192, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const auto args = audio_codec_args(c.format, c.bitrate);
    if (c.args.empty()) {
      // The ASSERT ends the test here when a value came back, because the next line reads the
      // error, which only a refused result has.
      ASSERT_FALSE(args);
      EXPECT_EQ(args.error().message(), "Unsupported audio format: " + c.format);
    } else {
      EXPECT_EQ(args.value(), c.args);
    }
  }

  // A request without a bitrate gets 192. Numbers between two accepted ones, such as 224 and 288,
  // are refused and not moved to a neighbour, and so are 0 and the largest 32-bit value.
  const std::vector<std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>> bitrates{
      {std::nullopt, 192}, {64, 64}, {96, 96}, {128, 128}, {160, 160}, {192, 192}, {256, 256}, {320, 320},
      {224, std::nullopt}, {288, std::nullopt}, {0, std::nullopt}, {100, std::nullopt}, {4294967295u, std::nullopt}};
  for (const auto& [asked, applied] : bitrates) {
    const auto rate = apply_bitrate_rule(asked);
    if (applied) {
      EXPECT_EQ(rate.value(), *applied);
    } else {
      ASSERT_FALSE(rate);
      EXPECT_EQ(rate.error().message(), refused);
    }
  }
}

TEST(MediaRules, NamesFromTextsAndTheClock) {
  // Letters, digits, ".", "_" and "-" stay, and other characters each become one "-" without runs
  // being merged: in "my take (1).wav" the space and the "(" give two dashes. Nothing is added or
  // refused, so an empty name stays empty and ".." stays "..", which is why identifiers go through
  // id_path_segment instead.
  const std::vector<std::pair<std::string, std::string>> file_names{
      {"my take 1.wav", "my-take-1.wav"},
      {"my take (1).wav", "my-take--1-.wav"},
      {"a/b\\c:d.wav", "a-b-c-d.wav"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80.wav", "caf---.wav"},  // one "-" per character, not per byte
      {"     ", "-----"},
      {"..", ".."},
      {"take_2-final.WAV", "take_2-final.WAV"},
      {"", ""},
  };
  for (const auto& [in, out] : file_names) EXPECT_EQ(sanitize_file_name(in), out) << in;

  // Identifiers and the names that stand for them: one to one, never "." or
  // "..", never holding a "/"; the interface's own form (and any other of
  // letters, digits, "-" and "_") unchanged.
  const std::vector<std::pair<std::string, std::optional<std::string>>> segments{
      {"chapter-a1b2c3d4", "chapter-a1b2c3d4"},
      {"book-k3j9x0z1", "book-k3j9x0z1"},
      {"Old_Book-7", "Old_Book-7"},
      {"Book 7.5", "Book~207~2E5"},
      {".", "~2E"},
      {"..", "~2E~2E"},
      {"../../etc", "~2E~2E~2F~2E~2E~2Fetc"},
      {"book/abc12345", "book~2Fabc12345"},
      {"book.abc12345", "book~2Eabc12345"},
      {"book~2Eabc12345", "book~7E2Eabc12345"},
      {"b\xC3\xBC" "cher_1", "b~C3~BCcher_1"},
      {"", std::nullopt},
      {std::string(kMaxIdSegment, 'a'), std::string(kMaxIdSegment, 'a')},
      {std::string(kMaxIdSegment + 1, 'a'), std::nullopt},
      {std::string(67, '.'), std::nullopt},
  };
  // Each byte that cannot stand for itself becomes "~" and two capital hex digits: in "Book 7.5"
  // the space is ~20 and the dot ~2E. The "~" is escaped too, as ~7E; otherwise "book.abc12345"
  // and "book~2Eabc12345" would share one name. The empty identifier and those too long get no
  // name. Escaping makes a name longer: 67 dots would need 201 characters.
  for (const auto& [in, name] : segments) {
    EXPECT_EQ(id_path_segment(in), name) << in;
    // Every name made is recognised as one (the sweep of partial saves relies on it).
    if (name) EXPECT_TRUE(is_id_path_segment(*name)) << *name;
  }
  // Names no identifier is given: an escape that is not one, or one of a byte that stands for itself.
  const std::vector<std::string> not_made{"",     ".",    "a.b",  "a~2", "a~2e", "a~ZZ",
                                          "a~41", "a~2D", "a b", "a/b", std::string(kMaxIdSegment + 1, 'a')};
  // Accepting these would give one identifier two names. "a~41" and "a~2D" spell "A" and "-",
  // which are written plainly, and "a~2e" has a small hex digit where the writer uses capitals.
  for (const auto& name : not_made) EXPECT_FALSE(is_id_path_segment(name)) << name;

  // The text must be bare digits with no leading zero. The lower bound also tells milliseconds
  // from seconds, since a count in seconds would be about a thousand times too small.
  const std::string millis = unix_millis_text();
  EXPECT_FALSE(millis.empty());
  EXPECT_NE(millis.front(), '0');
  EXPECT_EQ(millis.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_GT(std::stoll(millis), 1'600'000'000'000LL);
}

TEST(MediaRules, TextTestsOfPathsCoversAndWhiteSpace) {
  // Only the text is compared: doubled slashes, a "." in the middle and a trailing slash make no
  // difference, but letter case does. ".." is not folded away, because with /a a symbolic link
  // "/a/../b.wav" can be another file than "/b.wav". A leading "./" also keeps two relative paths
  // apart.
  const std::vector<std::tuple<std::string, std::string, bool>> paths{
      {"/a/b.wav", "/a//b.wav", true},   {"/a/./b.wav", "/a/b.wav", true}, {"/a/b/", "/a/b", true},
      {"/a/B.wav", "/a/b.wav", false},   {"a/b.wav", "/a/b.wav", false},   {"/a/../b.wav", "/b.wav", false},
      {"./b.wav", "b.wav", false},
  };
  for (const auto& [a, b, same] : paths) EXPECT_EQ(same_path_text(a, b), same) << a << " " << b;

  // Only the last extension decides, in either letter case, so "cover.png.jpg" is mjpeg.
  // "/covers/.png" is a hidden file's name with no extension. Whatever is not PNG falls back to
  // mjpeg, even a missing extension or webp.
  const std::vector<std::pair<std::string, std::string>> covers{
      {"/covers/Cover.PNG", "png"}, {"x.Png", "png"},      {"cover.png.jpg", "mjpeg"}, {"/covers/.png", "mjpeg"},
      {"cover", "mjpeg"},           {"c.jpeg", "mjpeg"},   {"c.webp", "mjpeg"},        {"c.pngx", "mjpeg"},
  };
  for (const auto& [path, codec] : covers) EXPECT_EQ(cover_codec(path), codec) << path;
  EXPECT_FALSE(cover_is_png(std::nullopt));

  // Trimming works on Unicode white space and not just ASCII: the ends here hold an ideographic
  // space and a no-break space, each several bytes long.
  EXPECT_EQ(trim_white_space("\xE3\x80\x80\t Part One \xC2\xA0\n"), "Part One");
  // Only the ends are trimmed. The line separator between the letters stays, while the next-line
  // character at the end goes.
  EXPECT_EQ(trim_white_space(" a \xE2\x80\xA8 b\xC2\x85"), "a \xE2\x80\xA8 b");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"), "\xE2\x80\x8B");  // a zero-width space is not white space
  // A byte that is not valid UTF-8 counts as text, so trimming stops at it and keeps it.
  EXPECT_EQ(trim_white_space(" \xFF "), "\xFF");

  // Escaping goes byte by byte, so the two-byte letter gives %C3%A9. The slashes stay as
  // separators, but "#" must be escaped, or a reader of the URI would take the rest as a fragment.
  EXPECT_EQ(file_uri("/home/ana/My Book's #1/b\xC3\xA9.m4b"), "file:///home/ana/My%20Book%27s%20%231/b%C3%A9.m4b");
}

TEST(MediaRules, ChapterMetadataText) {
  // 12.3456 s is 12345.6 ms and rounds to 12346, which is both the first END and the next START,
  // so no gap opens between chapters. The second chapter has no length and is given 1 ms. Its
  // blank title becomes "Chapter 2", counted from one.
  EXPECT_EQ(write_ffmetadata("My Book", {{"Intro", 12.3456}, {"  ", 0}}),
            ";FFMETADATA1\ntitle=My Book\n"
            "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=12346\ntitle=Intro\n"
            "\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=12346\nEND=12347\ntitle=Chapter 2\n");
  // The book's title is written with its spaces, unlike chapter titles, which are trimmed. Without
  // chapters only the header and title remain.
  EXPECT_EQ(write_ffmetadata(" Spaced ", {}), ";FFMETADATA1\ntitle= Spaced \n");

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Halves round up: 0.0025 s is 2.5 ms and gives 3. Zero, negative, NaN and tiny lengths are
  // raised to 1 ms, so END stays above START. Infinity and 1e300 stop at the largest signed 64-bit
  // number instead of overflowing.
  const std::vector<std::pair<double, std::string>> lengths{
      {0, "1"},         {-5, "1"},          {0.0004, "1"},    {nan, "1"},
      {0.001, "1"},     {0.0025, "3"},      {1.0005, "1001"}, {61.25, "61250"},
      {inf, "9223372036854775807"},         {1e300, "9223372036854775807"},
  };
  for (const auto& [seconds, end] : lengths) {
    EXPECT_EQ(write_ffmetadata("b", {{"x", seconds}}),
              ";FFMETADATA1\ntitle=b\n\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=" + end + "\ntitle=x\n")
        << seconds;
  }

  // Two chapters may share a title once trimmed; neither is renumbered. Each START is the sum of
  // the lengths before it. A title of only white space takes the number of its position, here 3.
  const auto chapters = write_ffmetadata("b", {{" Part One ", 1}, {"Part One", 1}, {" \t", 1}});
  EXPECT_NE(chapters.find("START=0\nEND=1000\ntitle=Part One\n"), std::string::npos);
  EXPECT_NE(chapters.find("START=1000\nEND=2000\ntitle=Part One\n"), std::string::npos);
  EXPECT_NE(chapters.find("START=2000\nEND=3000\ntitle=Chapter 3\n"), std::string::npos);

  // The first number is the chapter's position counted from zero, and the title is the cleaned
  // one: trimmed, with the line break turned into a space. A backslash inside a title, as in
  // "a\b", does not count. Pairs of this shape go into the merge plan, where {2, ...} becomes
  // "-metadata:c:2".
  EXPECT_EQ(titles_ending_in_backslash({{"a\\b", 1}, {" C:\\ ", 1}, {"", 1}, {"two\r\nlines\\", 1}}),
            (std::vector<std::pair<size_t, std::string>>{{1, "C:\\"}, {3, "two lines\\"}}));

  EXPECT_EQ(escape_ffmetadata("=;#\\"), "\\=\\;\\#\\\\");
  // A line feed becomes a space and a carriage return is dropped, so "\r\n" leaves one space but a
  // lone "\r" joins "two" and "three". An unescaped line feed would end the value, as the format
  // holds one entry per line.
  EXPECT_EQ(escape_ffmetadata("one\r\ntwo\rthree\nfour"), "one twothree four");
  // Characters of several bytes pass unchanged, since none of their bytes can equal one of the
  // escaped ASCII characters.
  EXPECT_EQ(escape_ffmetadata("Kapitel \xC3\xA9 \xE7\xAB\xA0 \xF0\x9F\x93\x96"), "Kapitel \xC3\xA9 \xE7\xAB\xA0 \xF0\x9F\x93\x96");
}

TEST(MediaRules, ConcatListQuotesEveryNameAndGivesDurationsOnlyForChapters) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Inside single quotes the list has no escapes, so an apostrophe closes the quote, is written as
  // \' and opens it again. Durations pair with files by position; the second and third files have
  // none here and get no duration line.
  EXPECT_EQ(concat_list_text({"/b/it's.m4a", "/b/2.m4a", "/b/3.m4a"}, {12.5}),
            "file '/b/it'\\''s.m4a'\nduration 12.500000\nfile '/b/2.m4a'\nfile '/b/3.m4a'\n");
  // Unusable or tiny durations are raised to 0.001 s, the same 1 ms minimum the chapter metadata
  // uses, so the audio and chapter timelines agree on such entries.
  EXPECT_EQ(concat_list_text({"/1", "/2", "/3", "/4"}, {-3, 0, nan, 0.0000005}),
            "file '/1'\nduration 0.001000\nfile '/2'\nduration 0.001000\nfile '/3'\nduration 0.001000\n"
            "file '/4'\nduration 0.001000\n");
}

TEST(MediaRules, MergeCommandLineByGroups) {
  // The list holds "-vn", which the plan with a cover must lose: it would switch off the video
  // stream that carries the picture. The M4A case below has no cover and keeps it.
  const Args m4b_codec{"-vn", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"};
  struct Case {
    std::string name;
    MergePlan plan;
    Args args;
  };
  // Input numbers depend on what is present: the cover is input 2 after a metadata file, but input
  // 1 without one, so "-map" changes from 2:v:0 to 1:v:0. An empty title still writes "title=",
  // while an absent one writes nothing. The listed backslash title is set again by its own option,
  // after the chapters are mapped.
  const std::vector<Case> cases{
      {"M4B with chapters, title and a jpg cover; the third chapter's title ends in a backslash",
       {"/s/merge.txt", "/s/meta.txt", "/c/cover.jpg", m4b_codec, "My Book", true, "/out/book.m4b", {{2, "C:\\"}}},
       {"-y", "-f", "concat", "-safe", "0", "-i", "file:/s/merge.txt", "-f", "ffmetadata", "-i", "file:/s/meta.txt",
        "-i", "file:/c/cover.jpg", "-map", "0:a:0", "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart",
        "-map_metadata", "1", "-map_chapters", "1", "-metadata:c:2", "title=C:\\", "-metadata", "title=My Book", "-map", "2:v:0", "-c:v", "mjpeg",
        "-disposition:v:0", "attached_pic", "-metadata:s:v:0", "title=Album cover", "-metadata:s:v:0",
        "comment=Cover (front)", "-f", "ipod", "file:/out/book.m4b"}},
      {"MP3 with a PNG cover in capitals",
       {"/s/merge.txt", std::nullopt, "/c/COVER.PNG", {"-vn", "-c:a", "libmp3lame", "-b:a", "128k"}, "", false,
        "-book.mp3"},
       {"-y", "-f", "concat", "-safe", "0", "-i", "file:/s/merge.txt", "-i", "file:/c/COVER.PNG", "-map", "0:a:0",
        "-c:a", "libmp3lame", "-b:a", "128k", "-metadata", "title=", "-map", "1:v:0", "-c:v", "png",
        "-disposition:v:0", "attached_pic", "-metadata:s:v:0", "title=Album cover", "-metadata:s:v:0",
        "comment=Cover (front)", "file:-book.mp3"}},
      {"M4A without chapters, title or cover",
       {"/s/merge.txt", std::nullopt, std::nullopt, m4b_codec, std::nullopt, false, "/out/book.m4a"},
       {"-y", "-f", "concat", "-safe", "0", "-i", "file:/s/merge.txt", "-map", "0:a:0", "-vn", "-c:a", "aac", "-b:a",
        "192k", "-movflags", "+faststart", "file:/out/book.m4a"}},
  };
  // The whole list is compared in order, because ffmpeg applies options to the next input or
  // output named, and a moved option can change its meaning.
  for (const auto& c : cases) EXPECT_EQ(merge_arguments(c.plan), c.args) << c.name;
}

TEST(MediaRules, ConversionCommandLines) {
  EXPECT_EQ(transcode_arguments("-in.wav", {"-vn", "-c:a", "pcm_s16le"}, "http://x/out.wav"),
            (Args{"-y", "-i", "file:-in.wav", "-vn", "-c:a", "pcm_s16le", "file:http://x/out.wav"}));
  // "apad" adds endless silence to the sound and "-shortest" then ends the output with the
  // picture. They need each other: without the padding a short sound would cut the video, and
  // without "-shortest" the padding would not end.
  EXPECT_EQ(video_export_arguments("/v.mp4", "/a.wav", 256, "/o.mp4"),
            (Args{"-y", "-i", "file:/v.mp4", "-i", "file:/a.wav", "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy",
                  "-c:a", "aac", "-b:a", "256k", "-af", "apad", "-shortest", "file:/o.mp4"}));
  // Picture::Encoded replaces only the "-c:v copy" part with the libx264 settings; mapping, sound
  // and padding stay as in the copied form.
  EXPECT_EQ(video_export_arguments("/v.webm", "/a.wav", 128, "/o.mp4", Picture::Encoded),
            (Args{"-y", "-i", "file:/v.webm", "-i", "file:/a.wav", "-map", "0:v:0", "-map", "1:a:0", "-c:v", "libx264",
                  "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-af",
                  "apad", "-shortest", "file:/o.mp4"}));
  EXPECT_EQ(extract_arguments("/v.mov", "/s/audio-1.wav"),
            (Args{"-y", "-i", "file:/v.mov", "-vn", "-ac", "1", "-ar", "44100", "-c:a", "pcm_s16le",
                  "file:/s/audio-1.wav"}));
}

// Each case joins shared pieces of output with its own ending, and the expected text shows which
// lines ffmpeg_reason keeps.
TEST(MediaRules, FfmpegReasonIsItsErrorNotItsStatistics) {
  // What ffmpeg 5.1 writes, captured from real runs (the disk full ones on a
  // small tmpfs and on /dev/full).
  const std::string banner =
      "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
      "  built with gcc 12 (Debian 12.2.0-14+deb12u1)\n"
      "  configuration: --prefix=/usr --extra-version=0+deb12u1 --toolchain=hardened --enable-gpl\n"
      "  libavutil      57. 28.100 / 57. 28.100\n"
      "  libpostproc    56.  6.100 / 56.  6.100\n";
  // Not all chatter is indented: the "Guessed Channel Layout" and "Input #0" lines start at the
  // margin and still must not appear in a reason.
  const std::string input =
      "Guessed Channel Layout for Input Stream #0.0 : mono\n"
      "Input #0, wav, from 'file:/in/take.wav':\n"
      "  Metadata:\n"
      "    encoder         : Lavf59.27.100\n"
      "  Duration: 00:00:13.89, bitrate: 705 kb/s\n"
      "  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, mono, s16, 705 kb/s\n";
  // The progress lines end in "\r" and not "\n", so the next message follows them directly. Unless
  // "\r" also ends a line, the statistics would be glued to the front of the error.
  const std::string running =
      "Stream mapping:\n  Stream #0:0 -> #0:0 (pcm_s16le (native) -> aac (native))\n"
      "Press [q] to stop, [?] for help\n"
      "Output #0, ipod, to 'file:/out/.book.m4b.tmp':\n  Metadata:\n    title           : Book\n"
      "size=       0kB time=00:00:00.00 bitrate=N/A speed=   0x    \r"
      "size=     256kB time=00:00:05.12 bitrate= 409.6kbits/s speed=10.2x    \r";
  // These lines come after the real error in one case, and are enough to push it out if only the
  // end of the output were kept.
  const std::string x264_summary =
      "[libx264 @ 0x56055e2b8f00] frame I:1     Avg QP:12.79  size:  3953\n"
      "[libx264 @ 0x56055e2b8f00] frame P:41    Avg QP:12.63  size:   740\n"
      "[libx264 @ 0x56055e2b8f00] consecutive B-frames:  1.3%  6.7%  4.0% 88.0%\n"
      "[libx264 @ 0x56055e2b8f00] mb I  I16..4: 62.0%  9.7% 28.3%\n"
      "[libx264 @ 0x56055e2b8f00] 8x8 transform intra:35.6% inter:22.4%\n"
      "[libx264 @ 0x56055e2b8f00] coded y,uvDC,uvAC intra: 28.0% 79.1% 47.3% inter: 1.3% 7.5% 2.8%\n"
      "[libx264 @ 0x56055e2b8f00] i16 v,h,dc,p: 65% 19%  2% 15%\n"
      "[libx264 @ 0x56055e2b8f00] Weighted P-Frames: Y:0.0% UV:0.0%\n"
      "[libx264 @ 0x56055e2b8f00] kb/s:62.69\n";
  struct Case {
    std::string name;
    std::string output;
    std::string reason;
  };
  // Lines with a known error text win, and a cause already given is not repeated: three lines say
  // "No space left on device" and only the first is kept, but two different causes are both kept.
  // Without such a line the last ones serve, minus "Conversion failed!", which is used only when
  // nothing else is left. A banner alone gives an empty reason.
  const std::vector<Case> cases{
      {"a disk full before the header is written",
       banner + input + running +
           "Could not write header for output file #0 (incorrect codec parameters ?): No space left on device\n"
           "Error initializing output stream 0:1 -- \n"
           "[aac @ 0x55618584b4c0] Qavg: nan\n"
           "Conversion failed!\n",
       "Could not write header for output file #0 (incorrect codec parameters ?): No space left on device"},
      {"a disk full while writing: the first of the lines that say so",
       banner + input + running +
           "av_interleaved_write_frame(): No space left on device\n"
           "    Last message repeated 2 times\n"
           "[ipod @ 0x563c1f8c7840] Starting second pass: moving the moov atom to the beginning of the file\n"
           "Error writing trailer of file:/out/.book.m4b.tmp: No space left on device\n"
           "size=     256kB time=00:00:32.41 bitrate=  64.7kbits/s speed=1.88x    \n"
           "video:0kB audio:513kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown\n"
           "Error closing file file:/out/.book.m4b.tmp: No space left on device\n"
           "[aac @ 0x563c1f8c8900] Qavg: 65278.430\n"
           "Conversion failed!\n",
       "av_interleaved_write_frame(): No space left on device"},
      {"a disk full when a re-encoded video closes, before the encoders' statistics",
       banner + input + running + "Error writing trailer of file:/out/.clip-dubbed.mp4: No space left on device\n" +
           "video:47kB audio:95kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 2.588685%\n" +
           x264_summary + "[aac @ 0x56055e2ba5c0] Qavg: 64152.055\n",
       "Error writing trailer of file:/out/.clip-dubbed.mp4: No space left on device"},
      {"an input it cannot read, after the demuxer's own doubts",
       banner +
           "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5570] Format mov,mp4,m4a,3gp,3g2,mj2 detected only with low score of 1, "
           "misdetection possible!\n"
           "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5570] moov atom not found\n"
           "file:/in/x.mp4: Invalid data found when processing input\n",
       "file:/in/x.mp4: Invalid data found when processing input"},
      {"two different errors", banner + input + running +
           "[mp3float @ 0x5581] Error while decoding stream #0:0: Invalid data found when processing input\n"
           "av_interleaved_write_frame(): Input/output error\n"
           "Conversion failed!\n",
       "[mp3float @ 0x5581] Error while decoding stream #0:0: Invalid data found when processing input\n"
       "av_interleaved_write_frame(): Input/output error"},
      {"no error text: the last lines, without the closing line", banner + input +
           "[aac @ 0x55764592b380] Unable to parse option value \"abc\"\n"
           "[aac @ 0x55764592b380] Error setting option b to value abc.\n"
           "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - maybe "
           "incorrect parameters such as bit_rate, rate, width or height\n"
           "Conversion failed!\n",
       "[aac @ 0x55764592b380] Unable to parse option value \"abc\"\n"
       "[aac @ 0x55764592b380] Error setting option b to value abc.\n"
       "Error initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - maybe "
       "incorrect parameters such as bit_rate, rate, width or height"},
      {"two lines after the inputs", banner + input +
           "Stream map '0:v:0' matches no streams.\nTo ignore this, add a trailing '?' to the map.\n",
       "Stream map '0:v:0' matches no streams.\nTo ignore this, add a trailing '?' to the map."},
      {"only the closing line", banner + input + running + "Conversion failed!\n", "Conversion failed!"},
      {"only indented text: its last lines", "  ffmpeg says no\n\n", "ffmpeg says no"},
      {"only the banner", banner, ""},
      {"nothing", " \t\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_reason(c.output), c.reason) << c.name;
}
