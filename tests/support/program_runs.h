// Whole-program runs on files given as bytes, compared with each other: the extended
// reading against the classic reading of the same pixels stored plainly.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "front/entry.h"
#include "front/texts.h"
#include "tests/support/capture.h"
#include "tests/support/tiff_files.h"
#include "tiff/messages.h"

namespace front_testing {

inline std::string Cp932(imgwork::Msg m) { return imgwork::Text(m, imgwork::Charset::Cp932); }
inline std::string Cp932(pixfeed::FrontMsg m) { return pixfeed::Text(m, imgwork::Charset::Cp932); }
// A library message as the default reporter writes it.
inline std::string Library(const std::string& message) { return "(IMGWORK v1.30.0) " + message + "\n"; }

struct Outcome {
    RunResult run;
    std::optional<testing_support::Bytes> raster;   // the output file, when one was left
};

// Runs the program on the bytes, always at the same input path, so that descriptions
// of different files compare equal.
class Runner {
public:
    Outcome Run(const testing_support::Bytes& file, const std::vector<std::string>& modeAndExtras,
                bool classic = false, const std::vector<std::pair<std::string, std::string>>& environment = {}) const {
        testing_support::WriteFileBytes(input_, file);
        std::vector<std::string> arguments{modeAndExtras.front(), input_, output_};
        arguments.insert(arguments.end(), modeAndExtras.begin() + 1, modeAndExtras.end());
        RunSettings settings;
        settings.environment = environment;
        if (classic) settings.environment.push_back({"PIXFEED_FORMATS", "classic"});
        Outcome outcome;
        outcome.run = RunPixfeed(arguments, settings);
        if (testing_support::FileExists(output_)) {
            outcome.raster = testing_support::ReadFileBytes(output_);
            std::remove(output_.c_str());
        }
        return outcome;
    }
    const std::string& input() const { return input_; }
    std::string Description(int width, int height, const std::string& className) const {
        return std::string(pixfeed::Banner) + "\nInput file       : " + input_ + "\nImage size       : " +
               std::to_string(width) + " x " + std::to_string(height) + "\nTiff Class       : " + className + "\n";
    }

private:
    testing_support::ScratchDir dir_;
    std::string input_ = dir_.File("in.tif");
    std::string output_ = dir_.File("out.mx210k");
};

// The bytes of the file libtiff writes for the image.
inline testing_support::Bytes Written(const testing_support::LibtiffImage& image) {
    testing_support::ScratchDir dir;
    const std::string path = dir.File("written.tif");
    EXPECT_TRUE(testing_support::WriteWithLibtiff(path, image));
    return testing_support::ReadFileBytes(path);
}

// An image whose alpha the extended reading lays on white, which the classic reading
// blends towards black: its counterpart to compare with is the extended reading of the
// plain file, not the classic one.
inline bool HasAlpha(const testing_support::LibtiffImage& image) {
    for (const std::uint16_t meaning : image.extraSamples)
        if (meaning == 1 || meaning == 2) return true;
    return false;
}

inline void ExpectSameRun(const Outcome& got, const Outcome& want) {
    EXPECT_EQ(got.run.status, want.run.status);
    EXPECT_EQ(got.run.out, want.run.out);
    EXPECT_EQ(got.run.err, want.run.err);
    ASSERT_TRUE(got.raster.has_value());
    ASSERT_TRUE(want.raster.has_value());
    EXPECT_EQ(*got.raster, *want.raster);
}

// The run failed with this status, left no raster, and the library said `message` (if any).
inline void ExpectRefused(const Outcome& got, int status, const std::string& libraryMessage) {
    EXPECT_EQ(got.run.status, status);
    EXPECT_FALSE(got.raster.has_value());
    if (!libraryMessage.empty()) {
        EXPECT_NE(got.run.err.find(Library(libraryMessage)), std::string::npos) << got.run.err;
    }
}

}  // namespace front_testing
