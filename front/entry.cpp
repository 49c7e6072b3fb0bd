#include "front/entry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "front/driver.h"
#include "front/output_file.h"
#include "front/raster.h"
#include "front/standard_io.h"

namespace pixfeed {

namespace {

// A host that wants only the classic formats read says PIXFEED_FORMATS=classic.
imgwork::Reading ReadingFromEnvironment() {
    const char* formats = imgwork::GetEnvironment("PIXFEED_FORMATS");
    return formats != nullptr && std::strcmp(formats, "classic") == 0 ? imgwork::Reading::Classic
                                                                      : imgwork::Reading::Extended;
}

// PIXFEED_THREADS=n lets n threads decode strips (1: the run's own thread alone);
// unset or not a positive number, the library takes what pays on the cores free.
unsigned ThreadsFromEnvironment() {
    const char* value = imgwork::GetEnvironment("PIXFEED_THREADS");
    if (value == nullptr) return 0;
    char* end = nullptr;
    const unsigned long n = std::strtoul(value, &end, 10);
    if (end == value || *end != '\0' || value[0] == '-' || n > 4096) return 0;
    return static_cast<unsigned>(n);
}

// pageCount is 0 when no page was asked for; the page line is then left out.
void PrintDescription(const imgwork::TIFFIMG& handle, const RunOptions& options, int pageCount, Console& console) {
    console.Print("Input file       : %s\n", options.inputPath.c_str());
    console.Print("Image size       : %d x %d\n", static_cast<int>(handle.imageWidth),
                  static_cast<int>(handle.imageLength));
    console.Print("Tiff Class       : %s", imgwork::ClassName(handle.imageClass));
    if (handle.compression == imgwork::CompressionGroup3 || handle.compression == imgwork::CompressionGroup4)
        console.Print("(Class F)");
    console.LineEnd();
    if (pageCount > 0) console.Print("Page             : %d / %d\n", static_cast<int>(*options.page), pageCount);
}

}  // namespace

namespace {

// The reasons a failed conversion leaves behind: the raster's and the strip file's.
void SayWhyConversionFailed(const imgwork::TIFFIMG& handle, const RasterStream& output, const RunOptions& options,
                            Console& console) {
    if (output.error() != 0) console.Why(options.outputPath, output.error());
    std::string tempPath;
    int tempError = 0;
    if (imgwork::TempFileFailure(handle, tempPath, tempError)) console.Why(tempPath, tempError);
}

}  // namespace

int RunConversion(imgwork::ImgContext& ctx, const RunOptions& options, Console& console) {
    // Standard input is read whole first: the image file is read out of order.
    SpooledInput spool;
    const bool fromStdin = options.inputPath == "-";
    if (fromStdin && !spool.Fill()) {
        console.Say(FrontMsg::InputMissing);
        console.Why(spool.where(), spool.error());
        return 2;
    }
    imgwork::TiffHandle handle =
        imgwork::TiffOpen(ctx, fromStdin ? spool.Path().c_str() : options.inputPath.c_str(), 1);
    if (!handle) {
        console.Say(FrontMsg::InputMissing);
        if (const int error = fromStdin ? 0 : InputRefusal(options.inputPath); error != 0)
            console.Why(options.inputPath, error);
        return 2;
    }
    // The classic reading knows no pages: there P is an unknown extra.
    int pageCount = 0;
    if (options.page && ctx.reading == imgwork::Reading::Extended) {
        pageCount = imgwork::SelectPage(*handle, *options.page);
        if (pageCount < 0) {
            console.Say(FrontMsg::PageMissing, *options.page);
            console.LineEnd();
            imgwork::TiffClose(std::move(handle));
            return -1;
        }
    }
    // Nothing was converted, so the run must not look like a success.
    if (imgwork::DetectClass(*handle) < 0) {
        imgwork::TiffClose(std::move(handle));
        return -1;
    }
    PrintDescription(*handle, options, pageCount, console);

    RasterStream output;
    // Writing the raster over its own input would destroy the image it is made from,
    // whichever link or second name the output reaches it by.
    const int inputFd = handle->fileHandle.fd();
    const bool overInput = options.rasterToStdout ? SameOpenFile(STDOUT_FILENO, inputFd)
                                                  : NamesOpenFile(options.outputPath, inputFd);
    errno = 0;
    if (overInput || !(options.rasterToStdout ? output.CreateOnStandardOutput() : output.Create(options.outputPath))) {
        const int error = errno;
        console.Say(FrontMsg::OutputNotCreated);
        console.LineEnd();
        if (overInput)
            console.Why(options.outputPath, "the input file itself");
        else if (error != 0)
            console.Why(options.outputPath, error);
        imgwork::TiffClose(std::move(handle));
        return -1;
    }
    int result = ConvertImage(*handle, output, options, console);
    // Closing is the last write: a file whose end was lost is no success either, nor
    // one that could not be put in place.
    if ((!output.Close() || (result == 0 && !output.Commit())) && result == 0) {
        console.Say(FrontMsg::OutputWriteFailed);
        console.LineEnd();
        result = -1;
    }
    console.LineEnd();
    if (result != 0) SayWhyConversionFailed(*handle, output, options, console);
    imgwork::TiffClose(std::move(handle));
    return result;
}

int ProgramEntry(int argc, char** argv) {
    // A descriptor left closed by the caller would be taken by the raster, and the
    // console texts would be written into it.
    if (!imgwork::ProtectStandardDescriptors()) return 255;
    imgwork::InstallSignalCleanup();
    // The banner comes before the arguments are read, and must not go into a raster on
    // standard output.
    const bool rasterToStdout = argc > 3 && RasterGoesToStandardOutput(argv[3]);
    Console console(CharsetFromEnvironment(), rasterToStdout ? stderr : stdout, stderr);
    console.Print("%s\n", Banner);

    RunOptions options;
    const int parsed = ParseArguments(argc, argv, options, console);
    if (parsed != 0) return parsed > 0 ? 0 : 1;
    options.rasterToStdout = rasterToStdout;

    imgwork::ImgContext ctx;
    ctx.charset = console.charset();
    ctx.reading = ReadingFromEnvironment();
    ctx.whitePaper = ctx.reading == imgwork::Reading::Extended;
    ctx.threads = ThreadsFromEnvironment();
    const int result = RunConversion(ctx, options, console);
    return result < 0 ? 255 : result;
}

}  // namespace pixfeed
