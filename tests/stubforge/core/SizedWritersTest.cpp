/*
 * Exercises the sized-file writers end to end through a WriterFixture that supplies a context, a
 * bundle folder for base files, an output folder and a log. Text and dummy files are built from a
 * repeating filler phrase that restarts every ten million bytes. Base-file writers repeat a
 * bundled file and cut it to the asked size, and model writers copy a bundled model exactly. Each
 * writer turns the size in MB into bytes by multiplying by one million, while the size text only
 * shapes the file name. The failure tests check that each refusal or I/O error surfaces as a
 * platform::Error with a domain, code, message and OS reason, and that no output file remains.
 */
#include "stubforge/core/SizedWriters.h"

#include "stubforge/core/CSVUtils.h"
#include "stubforge/core/JSONWriter.h"

#include "platform/Error.h"
#include "platform/ErrorCodes.h"

#include "ChildProcess.h"
#include "CoreTestSupport.h"
#include "ErrorChecks.h"

#include <sys/resource.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>

namespace stubforge {
namespace {

namespace fs = std::filesystem;

using testing::kStamp;

// makeFillerChunk(n) yields the first n bytes of the filler repeated. 15 bytes are one 13-byte
// phrase plus "- ", and 26 bytes are exactly two phrases, so a phrase's trailing dash meets the
// next phrase's leading dash.
TEST(FillerTest, ChunksRestartTheFiller) {
    EXPECT_EQ(makeFillerChunk(0), "");
    EXPECT_EQ(makeFillerChunk(5), "- Stu");
    EXPECT_EQ(makeFillerChunk(15), "- Stubforge -- ");
    EXPECT_EQ(makeFillerChunk(26), "- Stubforge -- Stubforge -");
}

// gtest builds a new fixture for each test, so files and log lines from one test do not reach the
// next.
class SizedWritersTest : public ::testing::Test {
protected:
    testing::WriterFixture world;
};

TEST_F(SizedWritersTest, TxtSizesAndLayout) {
    struct Case {
        const char* sizeText;
        double size;
        std::uint64_t bytes;
    };
    // Sizes are decimal megabytes: 1.001 MB is 1,001,000 bytes and 0.5 MB is 500,000 bytes. The 10
    // and 25 MB cases land on and across the ten-million-byte chunk boundary.
    const Case cases[] = {{"0.5", 0.5, 500000}, {"1.001", 1.001, 1001000}, {"10", 10, 10000000}, {"25", 25, 25000000}};
    for (const auto& item : cases) {
        const fs::path path = generateTXTFile(item.sizeText, item.size, world.context());
        std::string label = item.sizeText;
        // The name carries the size text with dots turned to underscores, so "0.5" gives
        // "document_0_5MB_<stamp>.txt".
        std::replace(label.begin(), label.end(), '.', '_');
        EXPECT_EQ(path, world.outputFolder / ("document_" + label + "MB_" + kStamp + ".txt"));
        const std::string content = testing::readFile(path);
        ASSERT_EQ(content.size(), item.bytes);
        // Every ten-million-byte chunk starts with the whole filler.
        for (std::uint64_t offset = 0; offset < item.bytes; offset += kMaximumFillerChunk) {
            // For 25 MB this checks offsets 0, 10,000,000 and 20,000,000. A filler that ran on
            // without restarting would put a mid-phrase byte at the second offset, since ten
            // million is not a multiple of the 13-byte phrase.
            EXPECT_EQ(content.compare(offset, kFillerText.size(), kFillerText), 0) << "chunk at " << offset;
        }
        fs::remove(path);
    }
    const std::string half = makeFillerChunk(500000);
    // 500,000 bytes is 38,461 whole 13-byte phrases (499,993 bytes) plus the first 7 bytes of the
    // next one.
    EXPECT_EQ(half.substr(half.size() - 7), "- Stubf");  // 38,461 fillers, then 7 bytes
}

// Every byte of the output against the filler worked out afresh: the text
// "- Stubforge -" over and over, starting again every ten million bytes.
TEST_F(SizedWritersTest, FillerBytesMatchTheirDefinition) {
    const auto expectedByte = [](std::uint64_t offset) {
        constexpr std::string_view text = "- Stubforge -";
        // The inner modulo restarts the phrase at each chunk. Offset 10,000,000 expects '-' at
        // index 0, whereas a continuous filler would sit at index 10 ('e'), since 10,000,000 mod
        // 13 is 10.
        return text[(offset % 10000000) % text.size()];
    };
    struct Case {
        const char* sizeText;
        double size;
        bool dummy;
    };
    // Sizes across the chunk boundary and off any power of two, short ones,
    // and a dummy file, which shares the filler.
    const Case cases[] = {{"25", 25, false},
                          {"20.000001", 20.000001, false},
                          {"0.262157", 0.262157, false},
                          {"0.000013", 0.000013, false},
                          {"10.5", 10.5, true}};
    for (const auto& item : cases) {
        const fs::path path =
            item.dummy ? generateSizedDummyFile(FileExtension::mp4, item.sizeText, item.size, world.context())
                       : generateTXTFile(item.sizeText, item.size, world.context());
        const std::string content = testing::readFile(path);
        // Expected length is the size times one million, rounded to the nearest byte. "0.000013"
        // is 13 bytes, one phrase, and "20.000001" is 20,000,001 bytes, one byte into a third
        // chunk.
        ASSERT_EQ(content.size(), static_cast<std::size_t>(std::llround(item.size * 1e6))) << item.sizeText;
        // firstWrong starts at the length, so an all-correct file compares equal, and a mismatch
        // reports only its first offset instead of one failure per byte.
        std::uint64_t firstWrong = content.size();
        for (std::uint64_t offset = 0; offset < content.size(); ++offset) {
            if (content[offset] != expectedByte(offset)) {
                firstWrong = offset;
                break;
            }
        }
        EXPECT_EQ(firstWrong, content.size()) << item.sizeText << ": first wrong byte";
        fs::remove(path);
    }
}

TEST_F(SizedWritersTest, DummyFilesCarryTheCategoryWord) {
    struct Case {
        FileExtension extension;
        const char* prefix;
    };
    const Case cases[] = {{FileExtension::png, "image_1_5MB_"},
                          {FileExtension::wav, "audio_1_5MB_"},
                          {FileExtension::usdz, "3D_model_1_5MB_"},
                          {FileExtension::docx, "document_1_5MB_"}};
    for (const auto& item : cases) {
        // The size text "1.5" drives the name while 0.01 MB drives the length, so every file is
        // 10,000 bytes whatever its name says.
        const fs::path path = generateSizedDummyFile(item.extension, "1.5", 0.01, world.context());
        // The prefix word follows the extension's category: png gives "image", wav "audio", usdz
        // "3D_model" and docx "document".
        EXPECT_EQ(path.filename(), std::string(item.prefix) + kStamp + "." + std::string(rawValue(item.extension)));
        EXPECT_EQ(fs::file_size(path), 10000u);
    }
}

TEST_F(SizedWritersTest, BadSizesAreRefusedBeforeTouchingTheDisk) {
    struct Case {
        const char* sizeText;
        double size;
    };
    // The list covers zero, negative, NaN, infinity, a huge value, a tenth of a byte, just over
    // the 50,000 MB cap, an empty size text and a size text with a path part. Each must be refused
    // by both a text writer and a base-file writer.
    const Case cases[] = {{"0", 0.0},           {"-1", -1.0},   {"nan", std::nan("")},
                          {"inf", INFINITY},    {"1e30", 1e30}, {"0.0000001", 1e-7},
                          {"50000.1", 50000.1}, {"", 1.0},      {"../1", 1.0}};
    world.defaults->set("customFolderPath", "file://" + (world.outputFolder / "not-yet").string());
    // With the base file present, the PNG refusals can only come from the size checks.
    testing::writeFile(world.bundleFolder / "image.png", "PNGDATA");
    for (const auto& item : cases) {
        SCOPED_TRACE(item.sizeText);
        EXPECT_THROW(generateTXTFile(item.sizeText, item.size, world.context()), platform::Error);
        EXPECT_THROW(PNGGenerator.generate(item.sizeText, item.size, world.context()), platform::Error);
    }
    // No refused call may leave anything in the output folder.
    EXPECT_EQ(world.outputCount(), 0u);

    // The refusal shows the size as "%g" would.
    for (const auto& [size, shown] : {std::pair{50000.1, "50000.1"}, {1e30, "1e+30"}, {1e-7, "1e-07"}}) {
        try {
            generateTXTFile("1", size, world.context());
            ADD_FAILURE() << shown;
        } catch (const platform::Error& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string("The size ") + shown + " MB is not a size between one byte and 50000 MB.");
        }
    }
}

TEST_F(SizedWritersTest, BaseFilesRepeatAndCut) {
    // The 10-byte base lets each output byte be checked by its position: byte i must be the digit
    // i mod 10.
    testing::writeFile(world.bundleFolder / "document.xlsx", "0123456789");
    struct Case {
        double size;
        std::uint64_t bytes;
    };
    // 1 byte is below one copy; 10,000 bytes is an exact multiple.
    const Case cases[] = {{0.000001, 1}, {0.00001, 10}, {0.01, 10000}, {0.010003, 10003}};
    for (const auto& item : cases) {
        const fs::path path = XLSXGenerator.generate("2.5", item.size, world.context());
        EXPECT_EQ(path.filename(), std::string("document_2_5MB_") + kStamp + ".xlsx");
        const std::string content = testing::readFile(path);
        ASSERT_EQ(content.size(), item.bytes);
        for (std::size_t i = 0; i < content.size(); ++i) {
            ASSERT_EQ(content[i], '0' + static_cast<char>(i % 10)) << i;
        }
        fs::remove(path);
    }
}

TEST_F(SizedWritersTest, EveryGeneratorNamesItsMissingBaseFile) {
    // No base file is in the bundle here, so every generator must fail on lookup.
    for (const BaseFileGenerator* generator : kBaseFileGenerators) {
        SCOPED_TRACE(generator->name);
        try {
            generator->generate("1", 1.0, world.context());
            FAIL() << "expected an error";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.domain(), generator->name);
            EXPECT_EQ(error.code(), static_cast<int>(BaseFileGeneratorError::baseFileNotFound));
            EXPECT_EQ(error.code(), 1) << "the code callers know a missing base file by";
            // The message names the bundle resource as its resource name plus the extension.
            EXPECT_EQ(std::string(error.what()), "Base file '" + std::string(generator->resourceName()) + "." +
                                                     std::string(rawValue(generator->extension)) +
                                                     "' not found in bundle.");
        }
        // Looking a generator up by its own extension must give back the same object, so the
        // extension lookup and the generator list agree.
        EXPECT_EQ(baseFileGenerator(generator->extension), generator);
    }
    EXPECT_EQ(world.outputCount(), 0u);

    // An empty base file exists but has nothing to repeat, and it gets a different error code from
    // a missing one.
    testing::writeFile(world.bundleFolder / "audio.wav", "");
    try {
        WAVGenerator.generate("1", 1.0, world.context());
        ADD_FAILURE() << "an empty base file cannot grow a file";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), "WAVGenerator");
        EXPECT_EQ(error.code(), static_cast<int>(BaseFileGeneratorError::baseFileEmpty));
    }
    EXPECT_EQ(world.outputCount(), 0u);
}

TEST_F(SizedWritersTest, ModelsAreCopiedExactly) {
    testing::writeFile(world.bundleFolder / "3D_model_small.usdz", "small model");
    // 3 << 20 is 3,145,728 bytes of 'L', checked whole against the copy.
    testing::writeFile(world.bundleFolder / "3D_model_large.usdz", std::string(3 << 20, 'L'));
    const fs::path small = USDZGenerator.generate(ContentSize::small, world.context());
    const fs::path large = USDZGenerator.generate(ContentSize::large, world.context());
    EXPECT_EQ(small.filename(), std::string("3D_model_small_") + kStamp + ".usdz");
    EXPECT_EQ(large.filename(), std::string("3D_model_large_") + kStamp + ".usdz");
    EXPECT_EQ(testing::readFile(small), "small model");
    EXPECT_EQ(testing::readFile(large), std::string(3 << 20, 'L'));

    // The same form again in the same second gets a new name, not an error
    // and not an overwrite.
    testing::writeFile(small, "kept");
    const fs::path again = USDZGenerator.generate(ContentSize::small, world.context());
    // A second file in the same second takes "_2" before the extension.
    EXPECT_EQ(again.filename(), std::string("3D_model_small_") + kStamp + "_2.usdz");
    EXPECT_EQ(testing::readFile(small), "kept");

    // Only the large model is removed, so the small one still resolves and the error comes from
    // the large form.
    fs::remove(world.bundleFolder / "3D_model_large.usdz");
    try {
        USDZGenerator.generate(ContentSize::large, world.context());
        FAIL() << "expected an error";
    } catch (const platform::Error& error) {
        EXPECT_TRUE(error.is(USDZGeneratorError::modelNotFound)) << test_support::describe(error);
        EXPECT_EQ(error.code(), 1) << "the code callers know a missing model by";
        // The message names '3D_model.usdz' without its size part.
        EXPECT_STREQ(error.what(), "Base file '3D_model.usdz' not found in bundle.");
    }
}

TEST_F(SizedWritersTest, WriteFailureIsReportedAndLeavesNothing) {
    // runInChild runs the body in a child process, so the file size limit and the signal setting
    // do not reach the test runner. The lambda's return value becomes the status.
    const int status = platform::testing::runInChild([&] {
        // Without ignoring SIGXFSZ, going past the size limit would kill the child instead of
        // making the write fail with EFBIG.
        std::signal(SIGXFSZ, SIG_IGN);
        // The 200,000-byte limit is below the 1,000,000 bytes asked for, so the write fails
        // partway.
        rlimit limit{200000, 200000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            generateTXTFile("1", 1.0, world.context());
        } catch (const platform::Error& error) {
            const bool named = std::string(error.what()).find(world.outputFolder.string()) != std::string::npos;
            // Translated once: the output file's error, with the OS reason
            // under it, is the cause.
            const platform::Error* cause = error.underlyingError();
            // Status 0 means the right error chain: the writer's failedToWriteDataToFile naming
            // the output folder, over an OutputFileError::couldNotWrite, with EFBIG as the OS
            // reason. Status 4 means a different error, and 5 means no error at all.
            return error.is(TXTGeneratorError::failedToWriteDataToFile) && named && cause != nullptr &&
                           cause->is(platform::OutputFileError::couldNotWrite) &&
                           test_support::posixReason(error) == EFBIG
                       ? 0
                       : 4;
        }
        return 5;
    });
    EXPECT_EQ(status, 0);
    // The partly written file must be gone after the failure.
    EXPECT_EQ(world.outputCount(), 0u);
}

TEST_F(SizedWritersTest, MissingOutputFolderIsCreated) {
    // Neither "a" nor "b" exists yet, so the writer must create the whole chain.
    const fs::path nested = world.root.path() / "a" / "b";
    // The custom folder must exist to be chosen, so the default folder is
    // the one created here.
    platform::testing::ScopedEnvironment data("XDG_DATA_HOME", nested.c_str());
    world.defaults->set("useCustomFolder", false);
    const fs::path path = generateTXTFile("1", 0.01, world.context());
    // The default folder is "Stubforge" under XDG_DATA_HOME.
    EXPECT_EQ(path.parent_path(), nested / "Stubforge");
}

// A folder that cannot be made is the output file's failure, reported as
// such, with the OS reason under it.
TEST_F(SizedWritersTest, FolderThatCannotBeMadeIsAnOutputFileError) {
    testing::writeFile(world.bundleFolder / "image.png", "PNGDATA");
    testing::writeFile(world.bundleFolder / "3D_model_small.usdz", "model");
    const fs::path regularFile = world.root.path() / "plain";
    testing::writeFile(regularFile, "not a folder");
    // XDG_DATA_HOME points below a regular file, so creating the default folder fails with
    // ENOTDIR.
    platform::testing::ScopedEnvironment data("XDG_DATA_HOME", (regularFile / "data").c_str());
    world.defaults->set("useCustomFolder", false);
    platform::SeededRandom ids(1);
    // One name column and one row are enough for the JSON and CSV writers to reach the folder
    // step.
    const std::vector<CSVColumnTableRow> columns = {{UUID::random(ids), "name", CSVColumnDataType::name}};
    const struct {
        const char* writer;
        std::function<void()> run;
    } cases[] = {
        {"txt", [&] { generateTXTFile("1", 0.01, world.context()); }},
        {"png", [&] { PNGGenerator.generate("1", 0.01, world.context()); }},
        {"usdz", [&] { USDZGenerator.generate(ContentSize::small, world.context()); }},
        {"json", [&] { generateJSONFile(1, columns, world.context()); }},
        {"csv", [&] { CSVUtils::generateCSVByColumns(1, columns, world.context()); }},
    };
    for (const auto& [writer, run] : cases) {
        SCOPED_TRACE(writer);
        try {
            // Every writer is expected to fail the same way, whatever it writes.
            run();
            ADD_FAILURE() << "expected an error";
        } catch (const platform::Error& error) {
            // The folder lookup said so first, in the context's log.
            EXPECT_EQ(world.log.drainLines(),
                      std::vector<std::string>{"Failed to create default folder: Not a directory"});
            EXPECT_TRUE(error.is(platform::OutputFileError::couldNotCreateFolder)) << test_support::describe(error);
            EXPECT_EQ(test_support::posixReason(error), ENOTDIR);
            // The message quotes the folder path and appends the strerror text for ENOTDIR.
            EXPECT_EQ(std::string(error.what()), "Could not create the folder \"" +
                                                     (regularFile / "data" / "Stubforge").string() +
                                                     "\": " + std::strerror(ENOTDIR));
        }
    }
}

// Files that open but cannot be read, even by root: the message and the
// underlying error carry the reason of the failing read, and the code is
// the writer's read failure.
TEST_F(SizedWritersTest, UnreadableResourcesReportTheRealReason) {
    // Both files open for reading, but the first read fails: /proc/self/mem gives EIO and
    // /proc/self/clear_refs gives EINVAL.
    const struct {
        const char* target;
        const char* reason;
        int errorNumber;
    } cases[] = {
        {"/proc/self/mem", "Input/output error", EIO},
        {"/proc/self/clear_refs", "Invalid argument", EINVAL},
    };
    for (const auto& [target, reason, errorNumber] : cases) {
        SCOPED_TRACE(target);
        // GTEST_SKIP ends the whole test here, so later cases do not run either.
        if (!fs::is_regular_file(target)) {
            GTEST_SKIP() << target << " is not available here";
        }
        const fs::path base = world.bundleFolder / "image.png";
        const fs::path model = world.bundleFolder / "3D_model_small.usdz";
        // Base and model are replaced by symlinks to the target, so the writers open the proc file
        // through their usual bundle names.
        fs::remove(base);
        fs::remove(model);
        fs::create_symlink(target, base);
        fs::create_symlink(target, model);
        errno = EPERM;  // a stale value that must not show
        try {
            PNGGenerator.generate("1", 0.01, world.context());
            ADD_FAILURE() << "expected an error";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.domain(), PNGGenerator.name);
            EXPECT_EQ(error.code(), static_cast<int>(BaseFileGeneratorError::baseFileUnreadable));
            EXPECT_EQ(test_support::posixReason(error), errorNumber);
            EXPECT_EQ(std::string(error.what()), "Could not read base file \"" + base.string() + "\": " + reason);
        }
        // A different stale errno for the second writer means a reason left over from before could
        // not match either case.
        errno = ENOENT;
        try {
            USDZGenerator.generate(ContentSize::small, world.context());
            ADD_FAILURE() << "expected an error";
        } catch (const platform::Error& error) {
            EXPECT_TRUE(error.is(USDZGeneratorError::modelUnreadable)) << test_support::describe(error);
            EXPECT_EQ(test_support::posixReason(error), errorNumber);
            EXPECT_EQ(std::string(error.what()), "Could not read model \"" + model.string() + "\": " + reason);
        }
    }
    // Neither failing read may leave an output file.
    EXPECT_EQ(world.outputCount(), 0u);
}

}  // namespace
}  // namespace stubforge
