// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands.h"

#include "AudioFormats.h"
#include "CdPcmSource.h"
#include "DecCDA.h"
#include "Decoders.h"
#include "EncWAV.h"
#include "progress.h"

#include <cxxabi.h>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

namespace pyrelle::cli {

namespace {

std::string DecoderName(const cSoundSTRM& decoder)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(typeid(decoder).name(), nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : typeid(decoder).name();
    const size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

void Fail(const std::string& message, int& exitCode)
{
    std::cerr << "pyrelle: " << message << '\n';
    exitCode = 1;
}

// Opens `path` with the decoder the registry picks for its extension; on
// failure prints why and returns null.
cSoundSTRM* OpenInput(const std::vector<std::unique_ptr<cSoundSTRM>>& decoders, const std::string& path,
                      int& exitCode)
{
    std::error_code ec;
    if (!NamesCDTrack(path) && !std::filesystem::is_regular_file(path, ec)) {
        Fail("cannot read '" + path + "': " + (std::filesystem::exists(path, ec) ? "not a file" : "no such file"),
             exitCode);
        return nullptr;
    }
    cSoundSTRM* decoder = ChooseDecoder(DecoderList(decoders), path);
    if (!decoder) {
        Fail("cannot read '" + path + "': no decoder for its extension", exitCode);
        return nullptr;
    }
    if (const int32_t rc = decoder->OpenSource(path); rc != 0) {
        if (const auto* cda = dynamic_cast<const DecCDA*>(decoder)) {
            Fail("cannot read '" + path + "': " + cda->FailureText(), exitCode);
            return nullptr;
        }
        Fail("cannot read '" + path + "': " + DecoderName(*decoder) + " refused the file (code " +
                 std::to_string(rc) + ")",
             exitCode);
        return nullptr;
    }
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
    for (const StrmTag& tag : info.Tags())
        std::cout << "tag: " << tag.TagName() << '=' << tag.TagValue() << '\n';
    stream->CloseSource();
}

// The burn's caching path: decoder, CdPcmSource, EncWAV at CD
// format.
void RunDecode(const std::string& in, const std::string& out, bool wav, int& exitCode)
{
    std::error_code ec;
    if (std::filesystem::equivalent(in, out, ec)) {
        Fail("'" + out + "' is the input file; choose another output", exitCode);
        return;
    }
    const auto decoders = MakeDecoders();
    cSoundSTRM* stream = OpenInput(decoders, in, exitCode);
    if (!stream)
        return;
    uint32_t presentMs = 0, statedMs = 0;
    const bool cut = EndsEarly(*stream, presentMs, statedMs);
    CdPcmSource pcm;
    if (!pcm.Init(stream, nullptr, 44100)) {
        Fail("cannot decode '" + in + "': its audio format cannot be converted to PCM", exitCode);
        stream->CloseSource();
        return;
    }
    EncWAV enc;
    enc.SetFormatX(44100, 2, 16);
    enc.WriteWAVHeader(wav);
    uint32_t block = 0;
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
    const uint32_t step = std::min<uint32_t>(block, std::max(perSecond, align));
    std::vector<uint8_t> buffer(step);
    ProgressBar bar;
    const std::string label = "Decoding " + std::filesystem::path(in).filename().string();
    const uint32_t duration = stream->Info().Duration();
    int32_t rc = 0;
    while (rc == 0) {
        uint32_t got = 0;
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
    const int32_t failedLba = cda && !cda->EndOfStream() ? cda->FailedLBA() : -1;
    const int32_t closeRc = enc.DeInit();
    pcm.Close();
    stream->CloseSource();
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
}

}  // namespace

std::string CutWarning(const std::string& name, uint32_t presentMs, uint32_t statedMs)
{
    return name + ": ends before its stated length (" + std::to_string(presentMs) + " of " +
           std::to_string(statedMs) + " ms)";
}

std::vector<std::string> CutWarnings(const std::vector<std::string>& paths)
{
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
                   "with a warning on the standard error; the exit code stays 0.");
    static std::string decodeIn, decodeOut;
    static bool wav = false;
    decode->add_option("IN", decodeIn, "Audio file to decode")->required();
    decode->add_option("OUT", decodeOut, "Output file")->required();
    decode->add_flag("--wav", wav, "Write a WAV header in front of the samples");
    decode->callback([&exitCode] { RunDecode(decodeIn, decodeOut, wav, exitCode); });

    auto* info = app.add_subcommand("info", "Show the decoder, format, duration and tags of an audio file");
    static std::string infoIn;
    info->add_option("IN", infoIn, "Audio file")->required();
    info->footer("Files it reads: " + ExtensionList(false) + ".");
    info->callback([&exitCode] { RunInfo(infoIn, exitCode); });
}

}  // namespace pyrelle::cli
