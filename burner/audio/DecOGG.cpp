// SPDX-License-Identifier: GPL-3.0-or-later
#include "DecOGG.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

// Only the types are taken from the headers; every function is bound at run
// time, so the static callbacks the header would define are left out.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace pyrelle {

namespace {

// ov_read may keep failing on a badly damaged file without moving on; after
// this many failures in a row the stream is ended instead of spun on.
constexpr int kMaxDamagedReads = 64;

size_t ReadFile(void* ptr, size_t size, size_t n, void* src)
{
    return std::fread(ptr, size, n, static_cast<FILE*>(src));
}

int SeekFile(void* src, ogg_int64_t offset, int whence)
{
    return fseeko(static_cast<FILE*>(src), static_cast<off_t>(offset), whence);
}

int CloseFile(void* src)
{
    return std::fclose(static_cast<FILE*>(src));
}

long TellFile(void* src)
{
    return static_cast<long>(ftello(static_cast<FILE*>(src)));
}

}  // namespace

struct DecOGG::Api {
    int (*ogg_sync_init)(ogg_sync_state*) = nullptr;
    char* (*vorbis_comment_query)(vorbis_comment*, const char*, int) = nullptr;
    int (*ov_open_callbacks)(void*, OggVorbis_File*, const char*, long, ov_callbacks) = nullptr;
    int (*ov_clear)(OggVorbis_File*) = nullptr;
    vorbis_info* (*ov_info)(OggVorbis_File*, int) = nullptr;
    ogg_int64_t (*ov_pcm_total)(OggVorbis_File*, int) = nullptr;
    vorbis_comment* (*ov_comment)(OggVorbis_File*, int) = nullptr;
    long (*ov_read)(OggVorbis_File*, char*, int, int, int, int, int*) = nullptr;
    int (*ov_pcm_seek)(OggVorbis_File*, ogg_int64_t) = nullptr;
    int (*ov_raw_seek)(OggVorbis_File*, ogg_int64_t) = nullptr;

    bool Bind(cDLL& ogg, cDLL& vorbis, cDLL& vorbisfile)
    {
        return ogg.Bind(ogg_sync_init, "ogg_sync_init")
               && vorbis.Bind(vorbis_comment_query, "vorbis_comment_query")
               && vorbisfile.Bind(ov_open_callbacks, "ov_open_callbacks")
               && vorbisfile.Bind(ov_clear, "ov_clear") && vorbisfile.Bind(ov_info, "ov_info")
               && vorbisfile.Bind(ov_pcm_total, "ov_pcm_total")
               && vorbisfile.Bind(ov_comment, "ov_comment") && vorbisfile.Bind(ov_read, "ov_read")
               && vorbisfile.Bind(ov_pcm_seek, "ov_pcm_seek") && vorbisfile.Bind(ov_raw_seek, "ov_raw_seek");
    }
};

struct DecOGG::Stream {
    OggVorbis_File vf{};
    int damagedReads = 0;
};

DecOGG::DecOGG(const std::string& oggLibrary, const std::string& vorbisLibrary,
               const std::string& vorbisfileLibrary)
{
    // Loaded in dependency order; the first failure leaves the decoder unusable.
    if (!m_ogg.LoadDLL(oggLibrary)) {
        m_loadError = m_ogg.LastError();
        return;
    }
    if (!m_vorbis.LoadDLL(vorbisLibrary)) {
        m_loadError = m_vorbis.LastError();
        return;
    }
    if (!m_vorbisfile.LoadDLL(vorbisfileLibrary)) {
        m_loadError = m_vorbisfile.LastError();
        return;
    }
    m_ogg.IsCDECL = m_vorbis.IsCDECL = m_vorbisfile.IsCDECL = true;
    auto api = std::make_unique<Api>();
    if (!api->Bind(m_ogg, m_vorbis, m_vorbisfile)) {
        m_loadError = "Export missing!";
        return;
    }
    m_api = std::move(api);
}

DecOGG::~DecOGG()
{
    CloseSource();
    m_api.reset();
    m_vorbisfile.UnloadDLL();
    m_vorbis.UnloadDLL();
    m_ogg.UnloadDLL();
}

bool DecOGG::LibrariesReady() const
{
    return m_api != nullptr;
}

const WAVEFORMATEX* DecOGG::WFXPointer() const
{
    return m_stream ? &m_wfx : nullptr;
}

int32_t DecOGG::OpenSource(const std::string& Source)
{
    if (!m_api)
        return kLibrariesMissing;
    CloseSource();

    FILE* file = std::fopen(Source.c_str(), "rb");
    if (!file)
        return kUnusable;
    auto stream = std::make_unique<Stream>();
    const ov_callbacks callbacks{ReadFile, SeekFile, CloseFile, TellFile};
    if (m_api->ov_open_callbacks(file, &stream->vf, nullptr, 0, callbacks) < 0) {
        // On failure the library leaves the file to its opener.
        std::fclose(file);
        return kUnusable;
    }
    const vorbis_info* vi = m_api->ov_info(&stream->vf, -1);
    if (!vi || vi->rate <= 0 || vi->channels < 1 || vi->channels > 2) {
        m_api->ov_clear(&stream->vf);
        return kUnusable;
    }
    m_rate = static_cast<uint32_t>(vi->rate);
    m_channels = static_cast<uint16_t>(vi->channels);
    m_bitrate = vi->bitrate_nominal > 0 ? static_cast<uint32_t>(vi->bitrate_nominal) : 0;

    const ogg_int64_t total = m_api->ov_pcm_total(&stream->vf, -1);
    m_durationMs = total > 0
                       ? static_cast<uint32_t>(std::min<int64_t>(
                           std::llround(double(total) / m_rate * 1000.0), UINT32_MAX))
                       : 0;
    // After opening a file with a damaged page the library can be left at
    // the end of the data, so that the first read reports the end; going
    // back to the first byte makes it read what is there.
    m_api->ov_raw_seek(&stream->vf, 0);
    m_frame = 0;
    m_eos = false;

    m_tags.ClearTags();
    static const char* const kKeys[] = {"artist", "album", "title", "genre", "tracknumber", "description"};
    for (const char* key : kKeys) {
        vorbis_comment* vc = m_api->ov_comment(&stream->vf, -1);
        if (!vc)
            break;
        const char* value = m_api->vorbis_comment_query(vc, key, 0);
        // Vorbis comments are UTF-8, which is also this platform's own text.
        if (value && *value)
            m_tags.AddTag(key, value);
    }

    m_wfx = MakePCMFormat(m_rate, m_channels, 16);
    m_stream = std::move(stream);
    return 0;
}

int32_t DecOGG::CloseSource()
{
    if (m_stream) {
        m_api->ov_clear(&m_stream->vf);
        m_stream.reset();
    }
    return 0;
}

int32_t DecOGG::Read(void* pBuffer, uint32_t cBytes, uint32_t& cBytesRead)
{
    cBytesRead = 0;
    if (!m_stream)
        return kNotOpen;
    if (!pBuffer)
        return 0;
    const uint32_t frameBytes = 2u * m_channels;
    const uint32_t want = cBytes - cBytes % frameBytes;
    auto* out = static_cast<char*>(pBuffer);
    uint32_t got = 0;
    int32_t result = 0;
    // Filling the caller's buffer from several packets keeps the converter's
    // blocks whole; ov_read itself hands out at most one packet per call.
    while (got < want) {
        int section = 0;
        const int ask = static_cast<int>(std::min<uint32_t>(want - got, INT_MAX));
        const long n = m_api->ov_read(&m_stream->vf, out + got, ask, 0, 2, 1, &section);
        if (n > 0) {
            m_stream->damagedReads = 0;
            got += static_cast<uint32_t>(n);
            continue;
        }
        if (n == 0) {
            m_eos = true;
            result = kEnd;
            break;
        }
        // A hole or damaged packet costs only its own samples: hand out what
        // there is and let the caller read on.
        if (++m_stream->damagedReads > kMaxDamagedReads) {
            m_eos = true;
            result = kEnd;
        }
        break;
    }
    cBytesRead = got;
    m_frame += got / frameBytes;
    return result;
}

int32_t DecOGG::SeekTo(int32_t Value, int32_t Mode)
{
    double seconds = 0.0;
    if (Mode == 0) {
        if (Value < 0 || Value > 100)
            return kBadValue;
        seconds = Value * (m_durationMs / 1000.0) / 100.0;
    } else if (Mode == 1) {
        if (Value < 0 || double(Value) > m_durationMs / 1000.0)
            return kBadValue;
        seconds = Value;
    }
    if (!m_stream)
        return 0;
    const ogg_int64_t total = m_api->ov_pcm_total(&m_stream->vf, -1);
    int64_t frame = std::llround(seconds * m_rate);
    if (total >= 0)
        frame = std::min<int64_t>(frame, total);
    if (m_api->ov_pcm_seek(&m_stream->vf, frame) == 0)
        m_frame = frame;
    m_stream->damagedReads = 0;
    m_eos = false;
    return 0;
}

uint32_t DecOGG::position() const
{
    if (m_rate == 0)
        return 0;
    return static_cast<uint32_t>(std::min<int64_t>(std::llround(double(m_frame) * 1000.0 / m_rate), UINT32_MAX));
}

}  // namespace pyrelle
