// What a print host does to a run, case by case through the built program: the same
// file as input and output, closed descriptors, signals mid-run, several jobs on one
// output, FIFOs, files cut before and during the run, full and tiny filesystems. Each
// case checks the status, the texts, what is left in the folder, and that the input and
// an existing output are unchanged where they must be.
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/stat.h>
#include <webp/encode.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "front/entry.h"
#include "front/texts.h"
#include "tests/faults/launch.h"
#include "tests/support/libjpeg_stream.h"
#include "tests/strip/raw_strips.h"
#include "tests/support/jxl_tools.h"
#include "tests/support/tiff_files.h"

extern "C" {
#include <jbig.h>
}
#include "tiff/messages.h"

namespace {

using imgwork::Charset;
using imgwork::Msg;
using testing_support::Bytes;

std::string Cp932(Msg m) { return imgwork::Text(m, Charset::Cp932); }
using pixfeed::FrontMsg;
std::string Cp932(FrontMsg m) { return pixfeed::Text(m, Charset::Cp932); }
std::string Formatted(FrontMsg m, int value) {
    char text[256];
    std::snprintf(text, sizeof text, pixfeed::Text(m, Charset::Cp932), value);
    return text;
}
std::string Library(Msg m) { return "(IMGWORK v1.30.0) " + Cp932(m) + "\n"; }
std::string Banner() { return std::string(pixfeed::Banner) + "\n"; }
std::string Description(const std::string& path, int width, int height, const std::string& className) {
    return Banner() + "Input file       : " + path + "\nImage size       : " + std::to_string(width) + " x " +
           std::to_string(height) + "\nTiff Class       : " + className + "\n";
}

void Put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// An 8-bit grey file with its directory first and its strips last, so that cutting the
// file takes strips and never the directory.
struct GreyFile {
    std::uint16_t width = 2000;
    std::uint16_t height = 400;
    // 80,000-byte strips: streamed, and in the classic reading decoded into the temporary file
    std::uint32_t rowsPerStrip = 40;
    bool packBits = false;
    std::uint32_t seed = 1;
    std::uint32_t lastCountExtra = 0;  // stated bytes of the last strip beyond its data
    std::uint32_t stripCountCut = 0;   // stated bytes of every strip fewer than its data

    Bytes Pixels() const { return testing_support::PatternBytes(std::size_t{width} * height, seed); }
    std::uint32_t Strips() const { return (height + rowsPerStrip - 1) / rowsPerStrip; }
    Bytes Strip(const Bytes& pixels, std::uint32_t k) const {
        const std::size_t from = std::size_t{k} * rowsPerStrip * width;
        const std::size_t to = std::min(pixels.size(), from + std::size_t{rowsPerStrip} * width);
        if (!packBits) return Bytes(pixels.begin() + static_cast<std::ptrdiff_t>(from), pixels.begin() + static_cast<std::ptrdiff_t>(to));
        Bytes out;
        for (std::size_t row = from; row < to; row += width)
            for (std::size_t at = row; at < row + width; at += 128) {
                const std::size_t n = std::min<std::size_t>(128, row + width - at);
                out.push_back(static_cast<std::uint8_t>(n - 1));  // a literal run
                out.insert(out.end(), pixels.begin() + static_cast<std::ptrdiff_t>(at),
                           pixels.begin() + static_cast<std::ptrdiff_t>(at + n));
            }
        return out;
    }
    // Where strip k's bytes begin in the built file.
    std::uint32_t StripStart(std::uint32_t k) const {
        const Bytes pixels = Pixels();
        std::uint32_t at = 8 + 2 + 9 * 12 + 4 + 8 * Strips();
        for (std::uint32_t i = 0; i < k; ++i) at += static_cast<std::uint32_t>(Strip(pixels, i).size());
        return at;
    }
    Bytes Build() const {
        const Bytes pixels = Pixels();
        const std::uint32_t strips = Strips();
        const std::uint32_t tables = 8 + 2 + 9 * 12 + 4;
        Bytes file{'I', 'I', 42, 0};
        Put32(file, 8);
        Put16(file, 9);
        auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
            Put16(file, tag);
            Put16(file, type);
            Put32(file, count);
            Put32(file, value);
        };
        entry(256, 3, 1, width);
        entry(257, 3, 1, height);
        entry(258, 3, 1, 8);
        entry(259, 3, 1, packBits ? 32773 : 1);
        entry(262, 3, 1, 1);
        entry(273, 4, strips, tables);
        entry(277, 3, 1, 1);
        entry(278, 4, 1, rowsPerStrip);
        entry(279, 4, strips, tables + 4 * strips);
        Put32(file, 0);
        Bytes data, counts;
        std::uint32_t at = tables + 8 * strips;
        for (std::uint32_t k = 0; k < strips; ++k) {
            const Bytes strip = Strip(pixels, k);
            Put32(file, at + static_cast<std::uint32_t>(data.size()));
            std::uint32_t count = static_cast<std::uint32_t>(strip.size()) - stripCountCut;
            if (k + 1 == strips) count += lastCountExtra;
            Put32(counts, count);
            data.insert(data.end(), strip.begin(), strip.end());
        }
        file.insert(file.end(), counts.begin(), counts.end());
        file.insert(file.end(), data.begin(), data.end());
        return file;
    }
    Bytes Raster() const {
        Bytes out{'M', 'X', '2', '1', '0', 'K'};
        Put16(out, width);
        Put16(out, height);
        Put16(out, 8);
        const Bytes pixels = Pixels();
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }
};

const char* const GreyClass = "Class G 8 BitsSample";
const Bytes OldOutput{'o', 'l', 'd', ' ', 'r', 'a', 's', 't', 'e', 'r'};

// One case's folder: in.tif, out.mx210k (when it exists beforehand), and the run.
struct Scene {
    testing_support::ScratchDir dir;
    std::string in = dir.File("in.tif");
    std::string out = dir.File("out.mx210k");
    GreyFile image;
    faults::Launch launch;
    std::string skip;                                      // why the case cannot run here
    std::vector<faults::Outcome> others;                   // runs a case starts beside the main one
    std::string streamed;                                  // what a FIFO output received
    std::vector<std::string> expectedNames{"in.tif", "out.mx210k"};
    std::uint64_t cutAt = 0;                                 // where a case cuts the input mid-run

    void Arguments(const std::string& output) { launch.arguments = {"MX210KC", in, output}; }
    std::string Success() const { return Description(in, image.width, image.height, GreyClass) + "\n"; }
    std::string StripFailure(int k) const {
        return Description(in, image.width, image.height, GreyClass) + Formatted(FrontMsg::StripUnreadable, k) + "\n";
    }
};

std::vector<std::string> NamesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

enum class Left { OldOutput, NewRaster, Nothing, Unchecked };

struct FaultCase {
    const char* name;
    std::function<void(Scene&)> prepare;        // files and launch; sets skip when it cannot run
    std::function<void(faults::Child&, Scene&)> during;   // acts on the run before it is finished
    int status;
    std::function<std::string(const Scene&)> out; // empty: not checked
    std::optional<std::string> err;
    Left left;
    bool inputKept = true;                        // the input is byte-identical afterwards
    // The line naming the file and the system's reason, after err (when err is checked).
    std::function<std::string(const Scene&)> why = nullptr;
};

std::string Why(const std::string& path, const std::string& reason) { return "pixfeed: " + path + ": " + reason + "\n"; }
std::string OutputArgument(const Scene& s) { return s.launch.arguments.at(2); }

void WriteInput(Scene& s) { testing_support::WriteFileBytes(s.in, s.image.Build()); }
void WriteOldOutput(Scene& s) { testing_support::WriteFileBytes(s.out, OldOutput); }
void Standard(Scene& s) {
    WriteInput(s);
    WriteOldOutput(s);
    s.Arguments(s.out);
}

// Leaves the run blocked after the header, the strip file and the first strip: the
// progress bar (52 bytes) and its first mark (3) fit, the second mark does not.
constexpr std::size_t RoomForOneMark = 52 + 3;

std::function<void(faults::Child&, Scene&)> SignalMidRun(int sig) {
    return [sig](faults::Child& child, Scene& s) {
        ASSERT_TRUE(child.WaitUntilBlocked());
        // The private raster and the strip file both exist now, and neither has a name.
        EXPECT_EQ(NamesIn(s.dir.path()), (std::vector<std::string>{"in.tif", "out.mx210k"}));
        bool privateFile = false;
        bool stripFile = false;
        for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(child.pid()) + "/fd")) {
            std::error_code ignored;
            const std::string target = std::filesystem::read_symlink(e.path(), ignored).string();
            if (target.rfind(s.dir.path() + "/", 0) != 0) continue;
            const bool strip = target.find("STRIPIMG.") != std::string::npos;
            stripFile |= strip;
            privateFile |= !strip && target != s.in;
        }
        EXPECT_TRUE(privateFile);
        EXPECT_TRUE(stripFile);
        ASSERT_EQ(::kill(child.pid(), sig), 0);
    };
}

FaultCase SignalCase(const char* name, int sig) {
    return {name,
            [](Scene& s) {
                Standard(s);
                s.launch.environment = {{"TIFF_TEMP", s.dir.path()}, {"PIXFEED_FORMATS", "classic"}};
                s.launch.errorRoom = RoomForOneMark;
            },
            SignalMidRun(sig), 1000 + sig, nullptr, std::nullopt, Left::OldOutput};
}

// A private tmpfs of the given size at dir/fs for the run, through a user namespace;
// the names left in it are written to dir/listing before it goes.
void OnTinyFilesystem(Scene& s, const char* size) {
    if (::access("/usr/bin/unshare", X_OK) != 0) {
        s.skip = "no unshare to mount a private tmpfs";
        return;
    }
    std::filesystem::create_directory(s.dir.File("fs"));
    s.launch.wrapper = {"/usr/bin/unshare", "-Urm", "/bin/sh", "-c",
                        "mount -t tmpfs -o size=$1 tmpfs \"$2\" 2>/dev/null || exit 99; fs=$2; list=$3; shift 3; "
                        "\"$@\"; rc=$?; ls -A \"$fs\" > \"$list\"; exit $rc",
                        "sh", size, s.dir.File("fs"), s.dir.File("listing")};
    s.expectedNames = {"fs", "in.tif", "listing"};
}

std::string FullBarStart() { return "0% " + std::string(20, '.') + " 100%" + std::string(24, '\b'); }

std::vector<FaultCase> Cases() {
    std::vector<FaultCase> cases;
    // Same file, by each kind of name.
    struct SameName {
        const char* name;
        std::function<std::string(Scene&)> make;
    };
    const SameName sameNames[] = {
        {"output is the input", [](Scene& s) { return s.in; }},
        {"output is the input by another path", [](Scene& s) { return s.dir.File("fs/../in.tif"); }},
        {"output is a symlink to the input", [](Scene& s) {
             std::filesystem::create_symlink("in.tif", s.dir.File("link"));
             return s.dir.File("link");
         }},
        {"output is a chain of symlinks to the input", [](Scene& s) {
             std::filesystem::create_symlink(s.in, s.dir.File("link1"));
             std::filesystem::create_symlink("link1", s.dir.File("link2"));
             return s.dir.File("link2");
         }},
        {"output is a hard link to the input", [](Scene& s) {
             std::filesystem::create_hard_link(s.in, s.dir.File("hard"));
             return s.dir.File("hard");
         }},
    };
    for (const SameName& same : sameNames) {
        cases.push_back({same.name,
                         [make = same.make](Scene& s) {
                             WriteInput(s);
                             std::filesystem::create_directory(s.dir.File("fs"));
                             s.Arguments(make(s));
                             s.expectedNames = NamesIn(s.dir.path());
                         },
                         nullptr, 255,
                         [](const Scene& s) {
                             return Description(s.in, s.image.width, s.image.height, GreyClass) +
                                    Cp932(FrontMsg::OutputNotCreated) + "\n";
                         },
                         "", Left::Unchecked});
        cases.back().why = [](const Scene& s) { return Why(OutputArgument(s), "the input file itself"); };
    }

    // Closed standard descriptors: the raster holds raster bytes only.
    struct Closed {
        const char* name;
        std::vector<int> fds;
    };
    const Closed closed[] = {{"standard output closed", {1}}, {"standard error closed", {2}},
                             {"all three standard descriptors closed", {0, 1, 2}}};
    for (const Closed& c : closed) {
        cases.push_back({c.name,
                         [fds = c.fds](Scene& s) {
                             Standard(s);
                             s.launch.closedDescriptors = fds;
                         },
                         nullptr, 0, nullptr, std::nullopt, Left::NewRaster});
    }

    // Signals mid-run: neither the private raster nor the strip file is left.
    cases.push_back(SignalCase("SIGINT mid-run", SIGINT));
    cases.push_back(SignalCase("SIGTERM mid-run", SIGTERM));
    cases.push_back(SignalCase("SIGHUP mid-run", SIGHUP));
    cases.push_back(SignalCase("SIGPIPE mid-run", SIGPIPE));
    cases.push_back(SignalCase("SIGXFSZ mid-run", SIGXFSZ));
    // No handler runs for these, and nothing is left all the same.
    cases.push_back(SignalCase("SIGKILL mid-run", SIGKILL));
    cases.push_back(SignalCase("SIGALRM mid-run", SIGALRM));
    // A signal once the new raster is in place: the run's standard output is full after
    // the description, so it blocks on its last line, which goes out after the rename.
    cases.push_back({"SIGTERM after the raster is put in place",
                     [](Scene& s) {
                         Standard(s);
                         s.launch.outputRoom = s.Success().size() - 1;
                     },
                     [](faults::Child& child, Scene& s) {
                         const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                         while (testing_support::ReadFileBytes(s.out) != s.image.Raster() &&
                                std::chrono::steady_clock::now() < deadline)
                             std::this_thread::sleep_for(std::chrono::milliseconds(2));
                         ASSERT_TRUE(testing_support::ReadFileBytes(s.out) == s.image.Raster());
                         ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
                     },
                     0, [](const Scene& s) { return s.Success(); }, std::nullopt, Left::NewRaster});
    cases.push_back({"SIGHUP ignored by the host",
                     [](Scene& s) {
                         Standard(s);
                         s.launch.ignoredSignals = {SIGHUP};
                         s.launch.errorRoom = RoomForOneMark;
                     },
                     [](faults::Child& child, Scene&) {
                         ASSERT_TRUE(child.WaitUntilBlocked());
                         ASSERT_EQ(::kill(child.pid(), SIGHUP), 0);
                     },
                     0, [](const Scene& s) { return s.Success(); }, std::nullopt, Left::NewRaster});
    cases.push_back({"SIGSTOP and SIGCONT mid-run",
                     [](Scene& s) {
                         Standard(s);
                         s.launch.errorRoom = RoomForOneMark;
                     },
                     [](faults::Child& child, Scene&) {
                         ASSERT_TRUE(child.WaitUntilBlocked());
                         ASSERT_EQ(::kill(child.pid(), SIGSTOP), 0);
                         ASSERT_EQ(::kill(child.pid(), SIGCONT), 0);
                     },
                     0, [](const Scene& s) { return s.Success(); }, std::nullopt, Left::NewRaster});

    // Links as output: the link survives and its target is written, or kept on failure.
    cases.push_back({"output a symlink to an existing file, run succeeds",
                     [](Scene& s) {
                         WriteInput(s);
                         WriteOldOutput(s);
                         std::filesystem::create_symlink("out.mx210k", s.dir.File("link"));
                         s.Arguments(s.dir.File("link"));
                         s.expectedNames = {"in.tif", "link", "out.mx210k"};
                     },
                     nullptr, 0, [](const Scene& s) { return s.Success(); }, std::nullopt, Left::NewRaster});
    cases.push_back({"output a symlink to an existing file, run fails",
                     [](Scene& s) {
                         WriteInput(s);
                         std::filesystem::resize_file(s.in, s.image.StripStart(2) + 100);
                         WriteOldOutput(s);
                         std::filesystem::create_symlink("out.mx210k", s.dir.File("link"));
                         s.Arguments(s.dir.File("link"));
                         s.expectedNames = {"in.tif", "link", "out.mx210k"};
                     },
                     nullptr, 255, [](const Scene& s) { return s.StripFailure(2); }, std::nullopt, Left::OldOutput});
    cases.push_back({"output a dangling symlink",
                     [](Scene& s) {
                         WriteInput(s);
                         std::filesystem::create_symlink("out.mx210k", s.dir.File("link"));
                         s.Arguments(s.dir.File("link"));
                         s.expectedNames = {"in.tif", "link", "out.mx210k"};
                     },
                     nullptr, 0, [](const Scene& s) { return s.Success(); }, std::nullopt, Left::NewRaster});

    // The output's directory moved or removed mid-run: the raster goes where the
    // directory went, or nowhere, and no stray name is left in either place.
    cases.push_back({"output directory renamed mid-run",
                     [](Scene& s) {
                         WriteInput(s);
                         std::filesystem::create_directory(s.dir.File("job"));
                         s.out = s.dir.File("job/out.mx210k");
                         WriteOldOutput(s);
                         s.Arguments(s.out);
                         s.launch.errorRoom = RoomForOneMark;
                         s.expectedNames = {"in.tif", "moved"};
                     },
                     [](faults::Child& child, Scene& s) {
                         ASSERT_TRUE(child.WaitUntilBlocked());
                         std::filesystem::rename(s.dir.File("job"), s.dir.File("moved"));
                         s.out = s.dir.File("moved/out.mx210k");
                     },
                     0, [](const Scene& s) { return s.Success(); }, std::nullopt, Left::NewRaster});
    cases.push_back({"output directory removed mid-run",
                     [](Scene& s) {
                         WriteInput(s);
                         std::filesystem::create_directory(s.dir.File("job"));
                         s.out = s.dir.File("job/out.mx210k");
                         s.Arguments(s.out);
                         s.launch.errorRoom = RoomForOneMark;
                         s.expectedNames = {"in.tif"};
                     },
                     [](faults::Child& child, Scene& s) {
                         ASSERT_TRUE(child.WaitUntilBlocked());
                         // Empty, as the raster has no name yet.
                         std::filesystem::remove(s.dir.File("job"));
                     },
                     255,
                     [](const Scene& s) {
                         return Description(s.in, s.image.width, s.image.height, GreyClass) +
                                Cp932(FrontMsg::OutputWriteFailed) + "\n\n";
                     },
                     std::nullopt, Left::Nothing});
    // Names up to the longest a directory holds, new and replacing an old file; given
    // from inside the folder, as the whole path is bounded too.
    for (std::size_t length : {248, 255}) {
        for (bool replacing : {false, true}) {
            cases.push_back({replacing ? "longest output names, replacing a file" : "longest output names, new",
                             [length, replacing](Scene& s) {
                                 WriteInput(s);
                                 const std::string name(length, 'n');
                                 s.out = s.dir.File(name);
                                 if (replacing) WriteOldOutput(s);
                                 s.Arguments(name);
                                 s.launch.wrapper = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", s.dir.path()};
                                 s.expectedNames = {"in.tif", name};
                             },
                             nullptr, 0, [](const Scene& s) { return s.Success(); }, std::nullopt, Left::NewRaster});
        }
    }

    // Several jobs on one output at once: it ends as one job's whole raster.
    cases.push_back({"four jobs on one output",
                     [](Scene& s) {
                         Standard(s);
                         for (std::uint32_t k = 2; k <= 4; ++k) {
                             GreyFile other = s.image;
                             other.seed = k;
                             other.height = static_cast<std::uint16_t>(100 * k);
                             testing_support::WriteFileBytes(s.dir.File("in" + std::to_string(k) + ".tif"), other.Build());
                         }
                         s.expectedNames = {"in.tif", "in2.tif", "in3.tif", "in4.tif", "out.mx210k"};
                     },
                     [](faults::Child&, Scene& s) {
                         std::vector<std::unique_ptr<faults::Child>> jobs;
                         for (int k = 2; k <= 4; ++k) {
                             faults::Launch launch = s.launch;
                             launch.arguments[1] = s.dir.File("in" + std::to_string(k) + ".tif");
                             jobs.push_back(std::make_unique<faults::Child>(launch));
                         }
                         for (auto& job : jobs) s.others.push_back(job->Finish());
                     },
                     0, [](const Scene& s) { return s.Success(); }, std::nullopt, Left::Unchecked});

    // FIFOs: an input one is no TIFF file, an output one is written as a stream.
    cases.push_back({"input a FIFO with no writer",
                     [](Scene& s) {
                         ASSERT_EQ(::mkfifo(s.in.c_str(), 0600), 0);
                         s.Arguments(s.out);
                         s.expectedNames = {"in.tif"};
                     },
                     nullptr, 2, [](const Scene&) { return Banner() + Cp932(FrontMsg::InputMissing); }, "", Left::Nothing,
                     false});
    cases.push_back({"output a FIFO, read as a stream",
                     [](Scene& s) {
                         WriteInput(s);
                         ASSERT_EQ(::mkfifo(s.out.c_str(), 0600), 0);
                         s.Arguments(s.out);
                     },
                     [](faults::Child&, Scene& s) {
                         std::ifstream fifo(s.out, std::ios::binary);
                         s.streamed.assign(std::istreambuf_iterator<char>(fifo), {});
                     },
                     0, [](const Scene& s) { return s.Success(); }, std::nullopt, Left::Unchecked});
    cases.push_back({"output /dev/null",
                     [](Scene& s) {
                         WriteInput(s);
                         s.Arguments("/dev/null");
                         s.expectedNames = {"in.tif"};
                     },
                     nullptr, 0, [](const Scene& s) { return s.Success(); }, std::nullopt, Left::Nothing});

    // Cut files: the strip that the file no longer holds fails the run.
    cases.push_back({"input cut on disk before the run",
                     [](Scene& s) {
                         Standard(s);
                         std::filesystem::resize_file(s.in, s.image.StripStart(2) + 100);
                     },
                     nullptr, 255, [](const Scene& s) { return s.StripFailure(2); }, std::nullopt, Left::OldOutput});
    cases.push_back({"PackBits input cut on disk before the run",
                     [](Scene& s) {
                         s.image.packBits = true;
                         Standard(s);
                         std::filesystem::resize_file(s.in, s.image.StripStart(4) + 1000);
                     },
                     nullptr, 255, [](const Scene& s) { return s.StripFailure(4); }, std::nullopt, Left::OldOutput});
    cases.push_back({"input cut during the run",
                     [](Scene& s) {
                         Standard(s);
                         s.launch.errorRoom = RoomForOneMark;
                     },
                     [](faults::Child& child, Scene& s) {
                         ASSERT_TRUE(child.WaitUntilBlocked());
                         std::filesystem::resize_file(s.in, s.image.StripStart(5) + 7);
                     },
                     255, [](const Scene& s) { return s.StripFailure(5); }, std::nullopt, Left::OldOutput, false});
    cases.push_back({"JPEG input cut during the run",
                     [](Scene& s) {
                         testing_support::LibtiffImage image = testing_support::PatternImage(2000, 400, 8, 1, 1);
                         image.compression = 7;
                         image.rowsPerStrip = 40;
                         ASSERT_TRUE(testing_support::WriteWithLibtiff(s.dir.File("libtiff.tif"), image));
                         const testing_support::StoredImage stored = testing_support::StoredByLibtiff(s.dir.File("libtiff.tif"));
                         std::filesystem::remove(s.dir.File("libtiff.tif"));
                         testing_support::WriteFileBytes(s.in, stored.Build());
                         // Strip 5 is left its first bytes only.
                         std::uint64_t kept = testing_support::ReadFileBytes(s.in).size();
                         for (std::size_t k = 5; k < stored.strips.size(); ++k) kept -= stored.strips[k].size();
                         s.cutAt = kept + 7;
                         WriteOldOutput(s);
                         s.Arguments(s.out);
                         s.launch.errorRoom = RoomForOneMark;
                     },
                     [](faults::Child& child, Scene& s) {
                         ASSERT_TRUE(child.WaitUntilBlocked());
                         std::filesystem::resize_file(s.in, s.cutAt);
                     },
                     255, [](const Scene& s) { return s.StripFailure(5); }, std::nullopt, Left::OldOutput, false});
    cases.push_back({"one-strip input cut during the run",
                     [](Scene& s) {
                         s.image.width = 500;
                         s.image.rowsPerStrip = 400;
                         Standard(s);
                         s.launch.errorRoom = RoomForOneMark;
                     },
                     [](faults::Child& child, Scene& s) {
                         ASSERT_TRUE(child.WaitUntilBlocked());
                         std::filesystem::resize_file(s.in, s.image.StripStart(0) + 300 * 500);
                     },
                     // Its rows are read block by block (40 rows of 500 bytes), so the row
                     // fetch fails, at the first row of the block the file no longer holds.
                     255,
                     [](const Scene& s) {
                         return Description(s.in, s.image.width, s.image.height, GreyClass) +
                                Formatted(FrontMsg::LineUnreadable, 280) + "\n";
                     },
                     std::nullopt, Left::OldOutput, false});
    cases.push_back({"last strip stated past the end, its rows complete",
                     [](Scene& s) {
                         s.image.lastCountExtra = 5000;
                         Standard(s);
                     },
                     nullptr, 0, [](const Scene& s) { return s.Success(); }, std::nullopt, Left::NewRaster});
    cases.push_back({"PackBits strips that stop early with their bytes in the file",
                     [](Scene& s) {
                         s.image.packBits = true;
                         s.image.stripCountCut = 2000;
                         Standard(s);
                     },
                     nullptr, 0, [](const Scene& s) { return s.Success(); }, std::nullopt, Left::Unchecked});

    cases.push_back({"one PackBits strip whose count the library bounds past the end",
                     [](Scene& s) {
                         // A count below one row is taken as the whole image's size.
                         s.image.packBits = true;
                         s.image.rowsPerStrip = s.image.height;
                         Standard(s);
                         const Bytes file = s.image.Build();
                         GreyFile stated = s.image;
                         stated.stripCountCut = static_cast<std::uint32_t>(file.size() - s.image.StripStart(0)) - 1000;
                         testing_support::WriteFileBytes(s.in, stated.Build());
                     },
                     nullptr, 0, [](const Scene& s) { return s.Success(); }, std::nullopt, Left::Unchecked});

    // Full and tiny filesystems.
    // A file size limit below the raster refuses it before a byte is written, whether
    // SIGXFSZ would kill or not; one the raster just fits lets it through.
    for (bool signalIgnored : {false, true}) {
        cases.push_back({signalIgnored ? "file size limit with SIGXFSZ ignored" : "file size limit with SIGXFSZ at its default",
                         [signalIgnored](Scene& s) {
                             Standard(s);
                             s.launch.fileSizeLimit = 100000;
                             s.launch.fileSizeSignalIgnored = signalIgnored;
                         },
                         nullptr, 255,
                         [](const Scene& s) {
                             return Description(s.in, s.image.width, s.image.height, GreyClass) +
                                    Cp932(FrontMsg::OutputWriteFailed) + "\n\n";
                         },
                         "", Left::OldOutput});
        cases.back().why = [](const Scene& s) { return Why(OutputArgument(s), "File too large"); };
    }
    cases.push_back({"file size limit the raster just fits",
                     [](Scene& s) {
                         Standard(s);
                         s.launch.fileSizeLimit = static_cast<long>(s.image.Raster().size());
                         s.launch.fileSizeSignalIgnored = false;
                     },
                     nullptr, 0, [](const Scene& s) { return s.Success(); }, std::nullopt, Left::NewRaster});
    cases.push_back({"raster larger than its filesystem",
                     [](Scene& s) {
                         WriteInput(s);
                         OnTinyFilesystem(s, "256k");
                         s.Arguments(s.dir.File("fs/out.mx210k"));
                     },
                     nullptr, 255,
                     [](const Scene& s) {
                         return Description(s.in, s.image.width, s.image.height, GreyClass) +
                                Cp932(FrontMsg::OutputWriteFailed) + "\n\n";
                     },
                     "", Left::Nothing});
    cases.back().why = [](const Scene& s) { return Why(OutputArgument(s), "No space left on device"); };
    cases.push_back({"a 200-byte file claiming 65535 x 65535 RGB",
                     [](Scene& s) {
                         testing_support::TiffBuilder b;
                         const std::uint32_t at = b.Data(Bytes{0, 0});
                         b.Entry(256, 3, {65535}).Entry(257, 3, {65535}).Entry(258, 3, {8, 8, 8});
                         b.Entry(259, 3, {32773}).Entry(262, 3, {2}).Entry(273, 4, {at});
                         b.Entry(277, 3, {3}).Entry(278, 4, {65535}).Entry(279, 4, {2});
                         testing_support::WriteFileBytes(s.in, b.Build());
                         OnTinyFilesystem(s, "1m");
                         s.Arguments(s.dir.File("fs/out.mx210k"));
                     },
                     nullptr, 255,
                     [](const Scene& s) {
                         return Description(s.in, 65535, 65535, "Class R") + Cp932(FrontMsg::OutputWriteFailed) + "\n\n";
                     },
                     "", Left::Nothing});
    cases.back().why = [](const Scene& s) { return Why(OutputArgument(s), "No space left on device"); };
    cases.push_back({"strip file larger than its filesystem",
                     [](Scene& s) {
                         Standard(s);
                         OnTinyFilesystem(s, "64k");
                         s.launch.environment = {{"TIFF_TEMP", s.dir.File("fs/")}, {"PIXFEED_FORMATS", "classic"}};
                         s.expectedNames = {"fs", "in.tif", "listing", "out.mx210k"};
                     },
                     nullptr, 255, [](const Scene& s) { return s.StripFailure(0); },
                     FullBarStart() + Library(Msg::InternalBufferShort), Left::OldOutput});
    cases.back().why = [](const Scene& s) { return Why(s.dir.File("fs/STRIPIMG.XXXXXX"), "No space left on device"); };
    return cases;
}

std::string Shown(const std::string& bytes) { return bytes.size() > 300 ? bytes.substr(0, 300) + "..." : bytes; }

TEST(Faults, NeverLoseOrCorruptAFile) {
    for (const FaultCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        Scene s;
        c.prepare(s);
        if (!s.skip.empty()) {
            std::printf("[ SKIPPED  ] %s: %s\n", c.name, s.skip.c_str());
            continue;
        }
        const Bytes input = c.inputKept ? testing_support::ReadFileBytes(s.in) : Bytes{};
        faults::Outcome outcome;
        {
            faults::Child child(s.launch);
            if (c.during) c.during(child, s);
            outcome = child.Finish();
        }
        if (outcome.status == 99 && !s.launch.wrapper.empty()) {
            std::printf("[ SKIPPED  ] %s: a private tmpfs cannot be mounted here\n", c.name);
            continue;
        }
        EXPECT_EQ(outcome.status, c.status);
        if (c.out) {
            EXPECT_EQ(Shown(outcome.out), Shown(c.out(s)));
        }
        if (c.err) {
            EXPECT_EQ(Shown(outcome.err), Shown(*c.err + (c.why ? c.why(s) : std::string())));
        }
        if (c.inputKept) {
            EXPECT_TRUE(testing_support::ReadFileBytes(s.in) == input);
        }
        if (!s.expectedNames.empty()) {
            EXPECT_EQ(NamesIn(s.dir.path()), s.expectedNames);
        }
        // The private tmpfs was left empty.
        if (testing_support::FileExists(s.dir.File("listing"))) {
            EXPECT_EQ(testing_support::ReadFileBytes(s.dir.File("listing")), Bytes{});
        }
        switch (c.left) {
            case Left::OldOutput: EXPECT_TRUE(testing_support::ReadFileBytes(s.out) == OldOutput); break;
            case Left::NewRaster: EXPECT_TRUE(testing_support::ReadFileBytes(s.out) == s.image.Raster()); break;
            case Left::Nothing: EXPECT_FALSE(testing_support::FileExists(s.out)); break;
            case Left::Unchecked: break;
        }
        // Cases with more to check than the table holds.
        const std::string name = c.name;
        if (name == "four jobs on one output") {
            const Bytes left = testing_support::ReadFileBytes(s.out);
            bool whole = left == s.image.Raster();
            for (std::uint32_t k = 2; k <= 4; ++k) {
                GreyFile other = s.image;
                other.seed = k;
                other.height = static_cast<std::uint16_t>(100 * k);
                whole |= left == other.Raster();
            }
            EXPECT_TRUE(whole) << left.size() << " bytes, no job's raster";
            for (const faults::Outcome& o : s.others) EXPECT_EQ(o.status, 0);
        } else if (name == "output a FIFO, read as a stream") {
            const Bytes raster = s.image.Raster();
            EXPECT_TRUE(s.streamed == std::string(raster.begin(), raster.end()));
            struct stat st {};
            EXPECT_TRUE(::lstat(s.out.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
        } else if (name.find("symlink to an existing") != std::string::npos ||
                   name == "output a dangling symlink") {
            EXPECT_TRUE(std::filesystem::is_symlink(s.dir.File("link")));
        } else if (name == "PackBits strips that stop early with their bytes in the file") {
            EXPECT_EQ(testing_support::ReadFileBytes(s.out).size(), s.image.Raster().size());
        }
    }
}

// ---- strips the file does not hold whole ----

// An old-style JPEG file: the grey image as one stream that libjpeg wrote.
using testing_support::StoredImage;

StoredImage OldStyleJpeg(const Bytes& pixels, std::uint32_t width, std::uint32_t height) {
    StoredImage image;
    image.shorts = {{256, {width}}, {257, {height}}, {258, {8}}, {259, {6}}, {262, {1}},
                    {273, {}},      {277, {1}},      {278, {height}}, {279, {}}};
    image.strips.push_back(testing_support::GreyJpegByLibjpeg(pixels, width, height, false));
    image.interchange = true;
    return image;
}

// A strip the file ends inside, cut on disk before the run: the run fails at that strip
// with no raster left, by each compression, in each reading that reads it, the strip
// alone or the last of four, on one thread and on several.
TEST(Faults, AStripCutShortByTheFileEndFailsTheRun) {
    constexpr std::uint32_t Width = 256, Height = 64;
    struct Kind {
        const char* name;
        std::uint16_t compression;   // 6: old-style JPEG, made by libjpeg
        bool classic;                // read in the classic reading too
    };
    const Kind kinds[] = {{"none", 1, true},          {"PackBits", 32773, true}, {"LZW", 5, true},
                          {"Deflate", 8, false},      {"JPEG", 7, false},        {"old-style JPEG", 6, false},
                          {"Group 4", 4, false}};
    for (const Kind& kind : kinds) {
        for (std::uint32_t strips : {1u, 4u}) {
            // The old-style stream is one for the whole image.
            if (kind.compression == 6 && strips > 1) continue;
            testing_support::ScratchDir dir;
            const bool bilevel = kind.compression == 4;
            testing_support::LibtiffImage written =
                testing_support::PatternImage(Width, Height, bilevel ? 1 : 8, 1, bilevel ? 0 : 1);
            StoredImage stored;
            if (kind.compression == 6) {
                stored = OldStyleJpeg(written.pixels, Width, Height);
            } else {
                written.compression = kind.compression;
                written.rowsPerStrip = Height / strips;
                ASSERT_TRUE(testing_support::WriteWithLibtiff(dir.File("libtiff.tif"), written));
                stored = testing_support::StoredByLibtiff(dir.File("libtiff.tif"));
            }
            ASSERT_EQ(stored.strips.size(), strips);
            Bytes file = stored.Build();
            file.resize(file.size() - stored.strips.back().size() / 2);
            const std::string in = dir.File("in.tif");
            testing_support::WriteFileBytes(in, file);
            std::filesystem::remove(dir.File("libtiff.tif"));
            for (const char* reading : {"extended", "classic"}) {
                if (std::string(reading) == "classic" && !kind.classic) continue;
                for (const char* threads : {"1", "4"}) {
                    SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(strips) + " strips, " + reading +
                                 ", " + threads + " threads");
                    faults::Launch launch;
                    launch.arguments = {"MX210KC", in, dir.File("out.mx210k")};
                    launch.environment = {{"PIXFEED_THREADS", threads}, {"PIXFEED_FORMATS", reading}};
                    const faults::Outcome outcome = faults::Run(launch);
                    EXPECT_EQ(outcome.status, 255);
                    const std::string failure = Formatted(FrontMsg::StripUnreadable, static_cast<int>(strips - 1)) + "\n";
                    EXPECT_TRUE(outcome.out.size() >= failure.size() &&
                                outcome.out.compare(outcome.out.size() - failure.size(), failure.size(), failure) == 0)
                        << Shown(outcome.out);
                    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"in.tif"});
                }
            }
        }
    }
}

// JPEG strips that libjpeg refuses outright give no rows: the run fails at the strip.
TEST(Faults, AJpegStripLibjpegRefusesFailsTheRun) {
    testing_support::ScratchDir dir;
    testing_support::LibtiffImage written = testing_support::PatternImage(64, 32, 8, 1, 1);
    written.compression = 7;
    written.rowsPerStrip = 16;
    ASSERT_TRUE(testing_support::WriteWithLibtiff(dir.File("libtiff.tif"), written));
    const StoredImage good = testing_support::StoredByLibtiff(dir.File("libtiff.tif"));
    std::filesystem::remove(dir.File("libtiff.tif"));
    ASSERT_EQ(good.strips.size(), 2u);
    const std::size_t dht = testing_support::JpegMarkerAt(good.tables, 0xC4), dqt = testing_support::JpegMarkerAt(good.tables, 0xDB);
    const std::size_t sof = testing_support::JpegMarkerAt(good.strips[0], 0xC0), sos = testing_support::JpegMarkerAt(good.strips[0], 0xDA);
    ASSERT_NE(dht, std::string::npos);
    ASSERT_NE(dqt, std::string::npos);
    ASSERT_NE(sof, std::string::npos);
    ASSERT_NE(sos, std::string::npos);

    struct Case {
        const char* name;
        std::function<void(StoredImage&)> spoil;   // applied to every strip's stream or the tables
    };
    const Case cases[] = {
        {"12-bit precision", [sof](StoredImage& s) { for (Bytes& strip : s.strips) strip[sof + 4] = 12; }},
        {"no tables", [](StoredImage& s) { s.tables.clear(); }},
        {"a DHT of more than 256 codes", [dht](StoredImage& s) { std::fill_n(s.tables.begin() + dht + 5, 16, 0x20); }},
        {"a DQT id of 7", [dqt](StoredImage& s) { s.tables[dqt + 4] = 0x07; }},
        {"garbage tables", [](StoredImage& s) { s.tables = testing_support::PatternBytes(s.tables.size(), 3); }},
        {"a random body", [sos](StoredImage& s) {
             for (Bytes& strip : s.strips) {
                 const Bytes noise = testing_support::PatternBytes(strip.size() - 2, 9);
                 std::copy(noise.begin(), noise.end(), strip.begin() + 2);
             }
         }},
    };
    for (const Case& c : cases) {
        StoredImage spoilt = good;
        c.spoil(spoilt);
        const std::string in = dir.File("in.tif");
        testing_support::WriteFileBytes(in, spoilt.Build());
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + threads + " threads");
            faults::Launch launch;
            launch.arguments = {"MX210KC", in, dir.File("out.mx210k")};
            launch.environment = {{"PIXFEED_THREADS", threads}};
            const faults::Outcome outcome = faults::Run(launch);
            EXPECT_EQ(outcome.status, 255);
            const std::string failure = Formatted(FrontMsg::StripUnreadable, 0) + "\n";
            EXPECT_TRUE(outcome.out.size() >= failure.size() &&
                        outcome.out.compare(outcome.out.size() - failure.size(), failure.size(), failure) == 0)
                << Shown(outcome.out);
            EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"in.tif"});
        }
    }
}

// Tiny files that declare huge work end as soon as their bytes are used up: no more
// temporary file than those bytes can decode to, no work beyond them. The budgets are
// limits on the run (a second of processor time; a megabyte for any file it makes where
// the compression's bound for those bytes is below that), each far below what the
// declared size would take.
TEST(Faults, ATinyFileThatDeclaresHugeWorkStaysWithinItsBytes) {
    testing_support::ScratchDir dir;
    // 32,769 samples a pixel and 60,000 rows of one pixel: 1,966,140,000 bytes declared
    // in one strip, from 200 bytes of runs of 128 zero bytes.
    StoredImage samples;
    samples.shorts = {{256, {1}}, {257, {60000}}, {258, {8}}, {259, {32773}}, {262, {1}},
                      {273, {}},  {277, {32769}}, {278, {60000}}, {279, {}}};
    Bytes runs;
    for (int i = 0; i < 100; ++i) runs.insert(runs.end(), {0x81, 0x00});
    samples.strips = {runs};
    // 65,500 x 65,500 in a baseline JPEG stream of a few hundred bytes, as a strip and as
    // an old-style file's whole stream.
    Bytes stream = testing_support::GreyJpegByLibjpeg(Bytes(64 * 64, 0x80), 64, 64, false);
    const std::size_t sof = testing_support::JpegMarkerAt(stream, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    for (std::size_t at : {sof + 5, sof + 7}) {
        stream[at] = 65500 >> 8;
        stream[at + 1] = 65500 & 0xFF;
    }
    ASSERT_LT(stream.size(), 1024u);
    StoredImage jpeg;
    jpeg.shorts = {{256, {65500}}, {257, {65500}}, {258, {8}}, {259, {7}}, {262, {1}},
                   {273, {}},      {277, {1}},     {278, {65500}}, {279, {}}};
    jpeg.strips = {stream};
    StoredImage oldStyle = OldStyleJpeg(Bytes(64 * 64, 0x80), 64, 64);
    oldStyle.strips = {stream};
    for (auto& [tag, values] : oldStyle.shorts)
        if (tag == 256 || tag == 257 || tag == 278) values = {65500};

    // 1,000 x 1,000 RGB, 3 MB declared in one strip, from a few bytes of our own log
    // codecs: 100 stored SGILog24 pixels, SGILog runs, and zlib's stream of zero codes
    // for PixarLog. The rest of each strip stays black.
    const auto logImage = [](std::uint32_t compression, std::uint32_t photometric, Bytes strip) {
        StoredImage image;
        image.shorts = {{256, {1000}}, {257, {1000}}, {258, {8}},    {259, {compression}}, {262, {photometric}},
                        {273, {}},     {277, {3}},    {278, {1000}}, {279, {}}};
        image.strips = {std::move(strip)};
        return image;
    };
    const StoredImage sgiLog24 = logImage(34677, 32845, testing_support::PatternBytes(300, 3));
    Bytes logRuns;
    for (int plane = 0; plane < 4; ++plane)
        for (int run = 0; run < 8; ++run) logRuns.insert(logRuns.end(), {0xFF, static_cast<std::uint8_t>(0x40 + run)});
    const StoredImage sgiLog = logImage(34676, 32845, logRuns);
    Bytes zeroCodes(1000 * 3 * 2, 0);
    Bytes zlibStream(compressBound(zeroCodes.size()));
    uLongf zlibSize = zlibStream.size();
    ASSERT_EQ(compress(zlibStream.data(), &zlibSize, zeroCodes.data(), zeroCodes.size()), Z_OK);
    zlibStream.resize(zlibSize);
    const StoredImage pixarLog = logImage(32909, 2, zlibStream);
    // The same rows as ZSTD: one block of 128 KiB of zeros declaring a 2 GiB window, or
    // of 1 KiB declaring a 1 KiB one, ten bytes each; as LZMA: 128 KiB of zeros, a
    // hundred bytes or so.
    StoredImage zstd = samples;
    zstd.shorts[3] = {259, {50000}};
    zstd.strips = {{0x28, 0xB5, 0x2F, 0xFD, 0x00, 0xA8, 0x03, 0x00, 0x10, 0x00}};
    StoredImage zstdSmall = zstd;
    zstdSmall.strips = {{0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x00, 0x03, 0x20, 0x00, 0x00}};
    StoredImage xz = samples;
    xz.shorts[3] = {259, {34925}};
    {
        const Bytes zeros(std::size_t{128} << 10, 0);
        Bytes coded(4096);
        std::size_t size = 0;
        ASSERT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, zeros.data(), zeros.size(), coded.data(),
                                          &size, coded.size()),
                  LZMA_OK);
        coded.resize(size);
        xz.strips = {coded};
    }
    // 16,383 x 16,383 in a lossy WebP of 16 x 16, its frame header changed: the image
    // runs out of bytes a row of macroblocks in.
    StoredImage webp;
    webp.shorts = {{256, {16383}}, {257, {16383}}, {258, {8, 8, 8}}, {259, {50001}}, {262, {2}},
                   {273, {}},      {277, {3}},     {278, {16383}},  {279, {}}};
    {
        const Bytes rgb(16 * 16 * 3, 0x80);
        std::uint8_t* out = nullptr;
        const std::size_t size = WebPEncodeRGB(rgb.data(), 16, 16, 48, 75, &out);
        ASSERT_GT(size, 30u);
        Bytes coded(out, out + size);
        WebPFree(out);
        ASSERT_EQ(std::string(coded.begin() + 12, coded.begin() + 16), "VP8 ");
        for (std::size_t at : {26u, 28u}) {
            coded[at] = 0xFF;
            coded[at + 1] = 0x3F;
        }
        webp.strips = {coded};
    }
    // A blank page of 4000 x 8000 in one JBIG strip of a few dozen bytes, by libjbig; 40
    // strips of 400 x 400 grey, each LERC's blob of a constant, by tiffcp; 250 strips of
    // 2048 x 4 grey, each a JPEG XL codestream of one value, by cjxl. None has a bound on
    // what its bytes decode to.
    Bytes page(std::size_t{4000 / 8} * 8000, 0);
    unsigned char* planes[] = {page.data()};
    Bytes bie;
    jbg_enc_state encoder;
    jbg_enc_init(&encoder, 4000, 8000, 1, planes,
                 [](unsigned char* start, std::size_t len, void* to) {
                     static_cast<Bytes*>(to)->insert(static_cast<Bytes*>(to)->end(), start, start + len);
                 },
                 &bie);
    jbg_enc_out(&encoder);
    jbg_enc_free(&encoder);
    ASSERT_LT(bie.size(), 256u);
    StoredImage jbig;
    jbig.shorts = {{256, {4000}}, {257, {8000}}, {258, {1}}, {259, {34661}}, {262, {0}},
                   {273, {}},     {277, {1}},    {278, {8000}}, {279, {}}};
    jbig.strips = {bie};
    StoredImage lerc;
    if (testing_support::HaveTiffcp()) {
        testing_support::LibtiffImage constant = testing_support::PatternImage(400, 400, 8, 1, 1, 1);
        std::fill(constant.pixels.begin(), constant.pixels.end(), 0x80);
        ASSERT_TRUE(testing_support::WriteWithLibtiff(dir.File("constant.tif"), constant));
        ASSERT_TRUE(testing_support::Tiffcp("-c lerc -r 400", dir.File("constant.tif"), dir.File("lerc.tif")));
        const Bytes blob = testing_support::ReadRawStripsWithLibtiff(dir.File("lerc.tif")).at(0).bytes;
        std::filesystem::remove(dir.File("constant.tif"));
        std::filesystem::remove(dir.File("lerc.tif"));
        ASSERT_LT(blob.size(), 256u);
        lerc.shorts = {{256, {400}}, {257, {16000}}, {258, {8}}, {259, {34887}}, {262, {1}},
                       {273, {}},    {277, {1}},     {278, {400}}, {279, {}}};
        lerc.strips.assign(40, blob);
    }

    StoredImage jxl;
    if (testing_support::HaveJxlTools()) {
        const testing_support::JxlStrip strip =
            testing_support::CodeWithCjxl(dir.path(), Bytes(2048 * 4, 0x80), 2048, 4, 1, "-d 0");
        for (const char* made : {"strip.pgm", "strip.jxl", "rendered.pgm"}) std::filesystem::remove(dir.File(made));
        ASSERT_LT(strip.coded.size(), 256u);
        jxl.shorts = {{256, {2048}}, {257, {1000}}, {258, {8}}, {259, {50002}}, {262, {1}},
                      {273, {}},     {277, {1}},    {278, {4}},    {279, {}}};
        jxl.strips.assign(250, strip.coded);
    }
    // Rows of one grey sample each: the first of every strip of `rows` that the runs of
    // 0xFF reach are white, the rest black.
    auto greyRaster = [](std::size_t whiteRows, std::size_t rows = 60000) {
        Bytes raster{'M', 'X', '2', '1', '0', 'K', 1, 0, 0x60, 0xEA, 8, 0};
        raster.resize(12 + 60000, 0);
        for (std::size_t r = 0; r < 60000; ++r)
            if (r % rows < whiteRows) raster[12 + r] = 0xFF;
        return raster;
    };
    // The chunk reader's pieces: 10,002 bytes a row of a strip, the first pixel of a
    // 160,020-byte tile row, planes of 20 bytes a row.
    const std::vector<testing_support::NamedImage> chunked = testing_support::WideDeclaredImages(0xFF);

    struct Case {
        std::string name;
        const StoredImage* image;
        bool classic;        // read in the classic reading too
        const char* output;  // the file in the folder, or a device
        int status;
        bool fileBudget;     // no file of the run passes a megabyte
        Bytes raster;        // the file's bytes, when it is in the folder
    };
    const Case cases[] = {
        {"PackBits, 32,769 samples, 60,000 rows", &samples, true, nullptr, 0, true, greyRaster(0)},
        {"JBIG, a blank page of 4000 x 8000", &jbig, false, "/dev/null", 0, false, {}},
        {"LERC, 40 strips of one constant", &lerc, false, "/dev/null", 0, false, {}},
        {"JPEG XL, 250 strips of one value", &jxl, false, "/dev/null", 0, false, {}},
        // A JPEG of several scans may give 8 MB from its first bytes.
        {"JPEG strip, 65,500 x 65,500", &jpeg, false, "/dev/null", 255, false, {}},
        {"old-style JPEG, 65,500 x 65,500", &oldStyle, false, "/dev/null", 255, false, {}},
        {"SGILog24, 1,000 x 1,000", &sgiLog24, false, "/dev/null", 0, true, {}},
        {"SGILog, 1,000 x 1,000", &sgiLog, false, "/dev/null", 0, true, {}},
        {"PixarLog, 1,000 x 1,000", &pixarLog, false, "/dev/null", 0, true, {}},
        // Their windows and pictures are in mapped files, as large as the format allows.
        {"ZSTD, 32,769 samples, 60,000 rows", &zstd, false, nullptr, 0, false, greyRaster(0)},
        {"ZSTD, 32,769 samples, 60,000 rows, a 1 KiB window", &zstdSmall, false, nullptr, 0, true, greyRaster(0)},
        {"LZMA, 32,769 samples, 60,000 rows", &xz, false, nullptr, 0, false, greyRaster(0)},
        {"WebP, 16,383 x 16,383", &webp, false, "/dev/null", 255, false, {}},
        {std::string("PackBits, ") + chunked[0].name, &chunked[0].image, false, nullptr, 0, true, greyRaster(2)},
        {std::string("PackBits, ") + chunked[1].name, &chunked[1].image, false, nullptr, 0, true, greyRaster(2, 7000)},
        {std::string("PackBits, ") + chunked[2].name, &chunked[2].image, false, nullptr, 0, true, greyRaster(1)},
        // 2.9 MB of RGB rows: to the device, so that only the temporary file is bounded.
        {std::string("PackBits, ") + chunked[3].name, &chunked[3].image, false, "/dev/null", 0, true, {}},
        {chunked[4].name, &chunked[4].image, false, nullptr, 0, true, greyRaster(1)},
    };
    for (const Case& c : cases) {
        if (c.image->strips.empty()) continue;   // tiffcp or cjxl is not installed
        const std::string in = dir.File("in.tif");
        testing_support::WriteFileBytes(in, c.image->Build());
        for (const char* reading : {"extended", "classic"}) {
            if (std::string(reading) == "classic" && !c.classic) continue;
            for (const char* threads : {"1", "4"}) {
                SCOPED_TRACE(c.name + ", " + reading + ", " + threads + " threads");
                faults::Launch launch;
                const std::string out = c.output != nullptr ? c.output : dir.File("out.mx210k");
                launch.arguments = {"MX210KC", in, out};
                launch.environment = {
                    {"PIXFEED_THREADS", threads}, {"PIXFEED_FORMATS", reading}, {"TIFF_TEMP", dir.path() + "/"}};
                if (c.fileBudget) launch.fileSizeLimit = 1 << 20;
                launch.cpuSeconds = 1;
                const faults::Outcome outcome = faults::Run(launch);
                EXPECT_EQ(outcome.status, c.status);
                // Refused for running dry, not for want of room.
                EXPECT_EQ(outcome.err.find(Cp932(Msg::InternalBufferShort)), std::string::npos) << Shown(outcome.err);
                if (c.status != 0) {
                    const std::string failure = Formatted(FrontMsg::StripUnreadable, 0) + "\n";
                    EXPECT_TRUE(outcome.out.size() >= failure.size() &&
                                outcome.out.compare(outcome.out.size() - failure.size(), failure.size(), failure) == 0)
                        << Shown(outcome.out);
                } else if (c.output == nullptr) {
                    EXPECT_TRUE(testing_support::ReadFileBytes(out) == c.raster);
                    std::filesystem::remove(out);
                }
                EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"in.tif"});
            }
        }
    }
}

}  // namespace
