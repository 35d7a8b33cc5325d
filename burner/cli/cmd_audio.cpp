// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands.h"

#include "AudioFormats.h"
#include "CdPcmSource.h"
#include "DecCDA.h"
#include "Decoders.h"
#include "EncWAV.h"
#include "progress.h"

#include <cxxabi.h>

#include <cctype>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

namespace pyrelle::cli {

namespace {

// Names a decoder by its dynamic type: the mangled typeid name is demangled, and only the part
// after the last "::" is kept, so pyrelle::DecWAV shows as DecWAV.
std::string DecoderName(const cSoundSTRM& decoder)
{
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, which the unique_ptr frees with std::free; it
    // holds null when demangling fails.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(typeid(decoder).name(), nullptr, nullptr, &status), std::free);
    // Falls back to the raw mangled name when demangling fails.
    std::string name = status == 0 && demangled ? demangled.get() : typeid(decoder).name();
    const size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// The exit code is 1 unless a caller sets another one afterwards.
void Fail(const std::string& message, int& exitCode)
{
    std::cerr << "pyrelle: " << message << '\n';
    exitCode = 1;
}

// Opens `path` with the decoder the registry picks for its extension; on
// failure prints why and returns null. A CD track is read with `reading`.
cSoundSTRM* OpenInput(const std::vector<std::unique_ptr<cSoundSTRM>>& decoders, const std::string& path,
                      int& exitCode, const CDReadSettings& reading = {})
{
    std::error_code ec;
    // A CD track name is no file on disk, so the regular-file check applies only to other paths;
    // the error_code overloads keep a bad path from throwing.
    if (!NamesCDTrack(path) && !std::filesystem::is_regular_file(path, ec)) {
        // "not a file" covers a path that exists but is, for example, a directory.
        Fail("cannot read '" + path + "': " + (std::filesystem::exists(path, ec) ? "not a file" : "no such file"),
             exitCode);
        return nullptr;
    }
    // The decoder is chosen by extension alone, before anything is opened; the pointer comes from
    // the registry built on `decoders`, which must outlive its use.
    cSoundSTRM* decoder = ChooseDecoder(DecoderList(decoders), path);
    if (!decoder) {
        Fail("cannot read '" + path + "': no decoder for its extension", exitCode);
        return nullptr;
    }
    // Only a CD decoder takes the read settings, and it gets them before OpenSource.
    if (auto* cda = dynamic_cast<DecCDA*>(decoder))
        cda->ReadSettings(reading);
    if (const int32_t rc = decoder->OpenSource(path); rc != 0) {
        // A CD track failure carries the decoder's own text; any other failure names the decoder's
        // class and the code it returned.
        if (const auto* cda = dynamic_cast<const DecCDA*>(decoder)) {
            Fail("cannot read '" + path + "': " + cda->FailureText(), exitCode);
            return nullptr;
        }
        Fail("cannot read '" + path + "': " + DecoderName(*decoder) + " refused the file (code " +
                 std::to_string(rc) + ")",
             exitCode);
        return nullptr;
    }
    // On success the source is open, and the caller must CloseSource it.
    return decoder;
}

void RunInfo(const std::string& in, int& exitCode)
{
    const auto decoders = MakeDecoders();
    cSoundSTRM* stream = OpenInput(decoders, in, exitCode);
    if (!stream)
        return;
    const cSoundInf& info = stream->Info();
    std::cout << "decoder: " << DecoderName(*stream) << '\n'
              << "rate: " << info.SampleRate() << '\n'
              << "channels: " << info.channels() << '\n'
              << "bits: " << info.bitspersample() << '\n'
              << "duration: " << info.Duration() << '\n';
    // One line per tag, duplicates included.
    for (const StrmTag& tag : info.Tags())
        std::cout << "tag: " << tag.TagName() << '=' << tag.TagValue() << '\n';
    stream->CloseSource();
}

// The burn's caching path: decoder, CdPcmSource, EncWAV at CD
// format.
void RunDecode(const std::string& in, const std::string& out, bool wav, const ReadOptions& readOptions, int& exitCode)
{
    std::error_code ec;
    // With an error code, equivalent gives false when either path is missing, so only an existing
    // output that is the same file as the input stops the decode.
    if (std::filesystem::equivalent(in, out, ec)) {
        Fail("'" + out + "' is the input file; choose another output", exitCode);
        return;
    }
    CDReadSettings reading;
    // Read settings are built only for CD tracks; MakeReadSettings prints its own message, and
    // exit code 2 marks a usage error.
    if (IsCDTrack(in) && !MakeReadSettings(readOptions, reading, "decode")) {
        exitCode = 2;
        return;
    }
    const auto decoders = MakeDecoders();
    cSoundSTRM* stream = OpenInput(decoders, in, exitCode, reading);
    if (!stream)
        return;
    uint32_t presentMs = 0, statedMs = 0;
    // The shortfall is measured before decoding starts, but only turns into a warning after a
    // successful write.
    const bool cut = EndsEarly(*stream, presentMs, statedMs);
    CdPcmSource pcm;
    // Init is asked for 44100 Hz output; a format it cannot convert ends the decode with the
    // source closed.
    if (!pcm.Init(stream, nullptr, 44100)) {
        Fail("cannot decode '" + in + "': its audio format cannot be converted to PCM", exitCode);
        stream->CloseSource();
        return;
    }
    EncWAV enc;
    enc.SetFormatX(44100, 2, 16);
    enc.WriteWAVHeader(wav);
    uint32_t block = 0;
    // InitFormat sets `block`, which bounds each step below; kCannotCreate tells an output that
    // cannot be created apart from a format that cannot be converted.
    if (const int32_t rc = enc.InitFormat(out, pcm.Format(), block); rc != 0) {
        Fail(rc == EncWAV::kCannotCreate ? "cannot create '" + out + "'"
                                         : "cannot convert '" + in + "' to CD audio",
             exitCode);
        pcm.Close();
        stream->CloseSource();
        return;
    }
    // One second of source samples per step keeps memory small and calls few.
    // Copies: the packed format block must not be bound to references.
    const uint32_t perSecond = pcm.Format().nAvgBytesPerSec;
    const uint32_t align = pcm.Format().nBlockAlign;
    // A step is one second of output, at least one frame and never above block: 176400 bytes at CD
    // format unless block is smaller. The max also keeps the step above 0 when the byte rate is 0.
    const uint32_t step = std::min<uint32_t>(block, std::max(perSecond, align));
    std::vector<uint8_t> buffer(step);
    ProgressBar bar;
    const std::string label = "Decoding " + std::filesystem::path(in).filename().string();
    const uint32_t duration = stream->Info().Duration();
    int32_t rc = 0;
    while (rc == 0) {
        uint32_t got = 0;
        // Stops at the first failed or empty read; an Encode error stops the loop through rc.
        if (!pcm.GetSamples(buffer.data(), step, got) || got == 0)
            break;
        rc = enc.Encode(buffer.data(), got);
        if (duration > 0)
            bar.Draw(label, static_cast<int>(uint64_t{stream->Info().position()} * 100 / duration));
    }
    bar.End();
    // A CD track that stopped at a sector the drive could not read is not
    // the track: its first part would pass for the whole.
    const auto* cda = dynamic_cast<const DecCDA*>(stream);
    // Read from the CD decoder before CloseSource: a failed sector counts only if the track did
    // not reach its end.
    const int32_t failedLba = cda && !cda->EndOfStream() ? cda->FailedLBA() : -1;
    const std::vector<SectorRange> damaged = cda ? cda->DamagedSectors() : std::vector<SectorRange>{};
    const int32_t trackStart = cda ? cda->TrackStart() : 0;
    // The encoder is closed before the output may be removed.
    const int32_t closeRc = enc.DeInit();
    pcm.Close();
    stream->CloseSource();
    // A read error takes precedence over a write error; in both cases the partial output is
    // removed.
    if (failedLba >= 0) {
        std::filesystem::remove(out, ec);
        Fail("cannot read '" + in + "': the drive reports a read error at sector " + std::to_string(failedLba) +
                 "; nothing was written",
             exitCode);
        return;
    } else if (rc != 0 || closeRc != 0) {
        std::filesystem::remove(out, ec);
        Fail("cannot write '" + out + "'", exitCode);
        return;
    }
    // What is there is written, as a burn would; the shortfall is the user's
    // to know about, not a failure.
    if (cut)
        std::cerr << CutWarning(in, presentMs, statedMs) << '\n';
    // A secure read goes past sectors that never read the same twice: the
    // output holds the likeliest samples there, and says where they are.
    for (const SectorRange& r : damaged) {
        // Names one sector or a range; the position in the track is the first sector minus the
        // track's start, as FramesText renders it.
        const std::string sectors = r.first == r.last ? "sector " + std::to_string(r.first)
                                                      : "sectors " + std::to_string(r.first) + "-" + std::to_string(r.last);
        std::cerr << "pyrelle decode: " << in << ": " << sectors << " (" << FramesText(r.first - trackStart)
                  << " into the track) did not read the same twice in " << 2 + reading.retries
                  << " reads; the output may click there\n";
        // Exit code 3 marks a rip that was written but may be damaged.
        exitCode = 3;
    }
}

}  // namespace

// For example: "a.flac: ends before its stated length (180000 of 200000 ms)".
std::string CutWarning(const std::string& name, uint32_t presentMs, uint32_t statedMs)
{
    return name + ": ends before its stated length (" + std::to_string(presentMs) + " of " +
           std::to_string(statedMs) + " ms)";
}

// Returns one entry per path, in order, empty where there is nothing to say; an unknown extension
// or a failed open also gives an empty entry, so the indexes always match the paths.
std::vector<std::string> CutWarnings(const std::vector<std::string>& paths)
{
    // One registry serves every path; each opened decoder is closed before the next path.
    const auto decoders = MakeDecoders();
    std::vector<std::string> warnings;
    for (const std::string& path : paths) {
        std::string warning;
        // A CD track states no length of its own, and opening one reaches
        // for the drive.
        cSoundSTRM* decoder = ChooseDecoder(DecoderList(decoders), path);
        if (dynamic_cast<const DecCDA*>(decoder))
            decoder = nullptr;
        if (decoder && decoder->OpenSource(path) == 0) {
            uint32_t presentMs = 0, statedMs = 0;
            if (EndsEarly(*decoder, presentMs, statedMs))
                warning = CutWarning(path, presentMs, statedMs);
            decoder->CloseSource();
        }
        warnings.push_back(warning);
    }
    return warnings;
}

bool IsCDTrack(const std::string& path)
{
    const std::string ext = std::filesystem::path(path).extension().string();
    // extension() includes the dot, so ".cda" in any case is four characters: D:/Track01.CDA
    // qualifies, while x.cdax does not.
    return ext.size() == 4 && std::tolower(static_cast<unsigned char>(ext[1])) == 'c' &&
           std::tolower(static_cast<unsigned char>(ext[2])) == 'd' && std::tolower(static_cast<unsigned char>(ext[3])) == 'a';
}

void addReadOptions(CLI::App* command, ReadOptions& options)
{
    command->add_flag("--fast", options.fast,
                      "CD tracks: read each sector once, trusting the drive (default: secure reading)");
    command->add_option("--retries", options.retries,
                        "CD tracks: read sectors again up to N times until two reads agree (default 20)")
        ->check(CLI::Range(0, 1000));
    // The option's handle is kept so MakeReadSettings can tell a given --read-offset from the
    // default value.
    options.readOffsetOption =
        command
            ->add_option("--read-offset", options.readOffset,
                         "CD tracks: the drive's read offset in samples, as drive offset tables list it "
                         "(default: PYRELLE_DRIVES entry, else PYRELLE_READ_OFFSET, else 0)")
            ->check(CLI::Range(-kMaxReadOffset, kMaxReadOffset));
}

bool MakeReadSettings(const ReadOptions& options, CDReadSettings& settings, const char* command)
{
    settings.secure = !options.fast;
    settings.retries = options.retries;
    // An offset given on the command line wins and skips the environment.
    if (options.readOffsetOption && options.readOffsetOption->count() > 0) {
        settings.readOffset = options.readOffset;
        return true;
    }
    bool valid = true;
    // Otherwise only the environment's offset is validated here; settings.readOffset keeps the
    // value it already had.
    cdManager::EnvironmentReadOffset(valid);
    if (!valid) {
        std::cerr << "pyrelle " << command << ": PYRELLE_READ_OFFSET must be a whole number of samples from "
                  << -kMaxReadOffset << " to " << kMaxReadOffset << '\n';
        return false;
    }
    return true;
}

// Joins the extensions with ", " in AudioFormats order; with burnableOnly, formats not marked
// burnable are skipped.
std::string ExtensionList(bool burnableOnly)
{
    std::string list;
    for (const AudioFormat& f : AudioFormats()) {
        if (burnableOnly && !f.burnable)
            continue;
        list += (list.empty() ? "" : ", ") + std::string(f.extension);
    }
    return list;
}

void addAudioCommands(CLI::App& app, int& exitCode)
{
    auto* decode = app.add_subcommand(
        "decode", "Decode an audio file or a CD track (D:/Track01.cda) to raw CD audio (44.1 kHz, 16-bit, stereo)");
    decode->footer("Files it reads: " + ExtensionList(false) + ".\n" +
                   "A file that ends before the length its header states is decoded as far as it goes,\n"
                   "with a warning on the standard error; the exit code stays 0.\n"
                   "A CD track is read securely: every sector at least twice with the drive's cache\n"
                   "defeated, again where two reads disagree. Sectors that never read the same twice\n"
                   "are named on the standard error, the output is still written, and the exit code is 3.\n"
                   "With --fast a sector the drive cannot read ends the rip (exit code 1).");
    // Static because the callbacks run after this function returns, when the app parses, and the
    // options bound here must still exist then.
    static std::string decodeIn, decodeOut;
    static bool wav = false;
    static ReadOptions reading;
    decode->add_option("IN", decodeIn, "Audio file to decode")->required();
    decode->add_option("OUT", decodeOut, "Output file")->required();
    decode->add_flag("--wav", wav, "Write a WAV header in front of the samples");
    addReadOptions(decode, reading);
    // exitCode is captured by reference, so the caller's int must live until the callbacks have
    // run.
    decode->callback([&exitCode] { RunDecode(decodeIn, decodeOut, wav, reading, exitCode); });

    auto* info = app.add_subcommand("info", "Show the decoder, format, duration and tags of an audio file");
    static std::string infoIn;
    info->add_option("IN", infoIn, "Audio file")->required();
    info->footer("Files it reads: " + ExtensionList(false) + ".");
    info->callback([&exitCode] { RunInfo(infoIn, exitCode); });
}

}  // namespace pyrelle::cli
