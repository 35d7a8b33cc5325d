// SPDX-License-Identifier: GPL-3.0-or-later
// The fixture of the burn tests: a writer over a software recorder in a
// fresh folder, and a log of every event it raises.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "CdPcmSource.h"
#include "Decoders.h"
#include "DriveTable.h"
#include "EncWAV.h"
#include "VirtualDisc.h"
#include "WriterFixtures.h"
#include "cCDROM.h"
#include "clsCDCDWriter.h"
#include "mdlMMC.h"

namespace pyrelle {

// Every writer event as text; progress events carry their values.
class EventLog final : public clsCDCDWriterEvents {
public:
    std::vector<std::string> events;
    std::function<void(const std::string&, int16_t, int16_t)> onEvent;

    void StartCaching() override { Add("StartCaching"); }
    void StartWriting() override { Add("StartWriting"); }
    void CacheProgress(int16_t p, int16_t t) override { Add("CacheProgress", p, t); }
    void WriteProgress(int16_t p, int16_t t) override { Add("WriteProgress", p, t); }
    void Finished() override { Add("Finished"); }
    void ClosingTrack(int16_t t) override { Add("ClosingTrack", -1, t); }
    void ClosingSession() override { Add("ClosingSession"); }

    // The sequence with runs of progress events folded into one entry, so
    // that the order of phases can be compared.
    std::vector<std::string> Phases() const
    {
        std::vector<std::string> out;
        for (const std::string& e : events) {
            std::string name = e.substr(0, e.find(' '));
            if (name == "ClosingTrack")
                name = e;
            if (out.empty() || out.back() != name)
                out.push_back(name);
        }
        return out;
    }

private:
    void Add(const std::string& name, int16_t p = -1, int16_t t = -1)
    {
        std::string e = name;
        if (t >= 0)
            e += " " + std::to_string(t);
        if (p >= 0)
            e += " " + std::to_string(p);
        events.push_back(e);
        if (onEvent)
            onEvent(name, p, t);
    }
};

inline bool HaveDecoderFor(const char* name)
{
    const auto decoders = MakeDecoders();
    return ChooseDecoder(DecoderList(decoders), name) != nullptr;
}

// What the burn must put on the disc for a file: the writer's own decoding
// path (decoder, converter forced to 16 bits, encoder at 44.1 kHz stereo).
inline std::string DecodeLikeTheWriter(const std::string& path, const std::string& out)
{
    const auto decoders = MakeDecoders();
    cSoundSTRM* dec = ChooseDecoder(DecoderList(decoders), path);
    if (!dec || dec->OpenSource(path) != 0)
        return {};
    CdPcmSource pcm;
    EncWAV enc;
    enc.SetFormatX(44100, 2, 16);
    enc.WriteWAVHeader(false);
    if (!pcm.Init(dec, nullptr, 44100))
        return {};
    uint32_t block = 0;
    if (enc.InitFormat(out, pcm.Format(), block) != 0)
        return {};
    std::vector<uint8_t> buf(block);
    for (;;) {
        uint32_t got = 0;
        if (!pcm.GetSamples(buf.data(), block, got) || got == 0)
            break;
        enc.Encode(buf.data(), got);
    }
    pcm.Close();
    enc.DeInit();
    dec->CloseSource();
    return test::ReadFile(out);
}

inline std::string PadToBlocks(std::string s)
{
    if (s.empty())
        s.resize(2352, '\0');
    s.resize((s.size() + 2351) / 2352 * 2352, '\0');
    return s;
}

class Burn : public ::testing::Test {
protected:
    void SetUp() override
    {
        mdlMMC::SetSleep([](unsigned) {});
        m_disc = m_dir / "disc";
        m_temp = m_dir / "tmp";
        std::filesystem::create_directories(m_disc);
        std::filesystem::create_directories(m_temp);
        Reopen();
        // The first command makes the folder a blank CD-R with its disc.ini.
        EXPECT_EQ(m_writer->IsLegalDriveMedia("V"), kBurnSuccess);
    }
    void TearDown() override { mdlMMC::SetSleep(nullptr); }

    // A new transport and writer: the recorder reads the folder afresh.
    void Reopen()
    {
        m_writer.reset();
        m_cd.reset();
        cCDROM::Options options;
        options.drives = DriveTable::Build((m_dir / "no-devices"), "V=virtual:" + m_disc);
        m_cd = std::make_unique<cCDROM>(options);
        ASSERT_TRUE(m_cd->ChooseInterface(false));
        m_writer = std::make_unique<clsCDCDWriter>();
        m_writer->Init();
        m_writer->SetTransport(m_cd.get());
        m_writer->SetEvents(&m_log);
        m_writer->TempDir(m_temp);
        m_writer->bDecode(true);
    }

    void SetDisc(const std::string& section, const std::string& key, const std::string& value)
    {
        test::SetDiscKey(m_disc, section, key, value);
        Reopen();
    }

    std::string Wav(const std::string& name, uint32_t rate, uint16_t channels, double seconds)
    {
        return test::WriteWav(m_dir / name, rate, channels,
                              test::TestSignal(rate, channels, static_cast<uint32_t>(rate * seconds)));
    }

    std::string Bin() const { return test::ReadFile(m_disc + "/disc.bin"); }
    std::vector<test::ImageTrack> Image() const { return test::ReadCue(m_disc, Bin().size()); }

    // Checks that image track i holds exactly `audio` (padded to whole
    // blocks), followed only by silence up to the next track.
    void ExpectTrack(size_t i, const std::string& audio)
    {
        const std::string bin = Bin();
        const auto tracks = Image();
        ASSERT_LT(i, tracks.size());
        const std::string padded = PadToBlocks(audio);
        ASSERT_GE(tracks[i].bytes, padded.size()) << "track " << i + 1;
        EXPECT_TRUE(bin.compare(tracks[i].offset, padded.size(), padded) == 0) << "track " << i + 1;
        const std::string after = bin.substr(tracks[i].offset + padded.size(), tracks[i].bytes - padded.size());
        EXPECT_EQ(after.find_first_not_of('\0'), std::string::npos) << "track " << i + 1;
    }

    std::vector<std::string> TempFiles() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_temp))
            names.push_back(e.path().filename().string());
        return names;
    }

    test::TempFolder m_dir;
    std::string m_disc;
    std::string m_temp;
    EventLog m_log;
    std::unique_ptr<cCDROM> m_cd;
    std::unique_ptr<clsCDCDWriter> m_writer;
};

}  // namespace pyrelle
