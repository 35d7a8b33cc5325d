// SPDX-License-Identifier: GPL-3.0-or-later
// The codecs libavcodec decodes: IMA ADPCM and GSM 6.10 in blocks, A-law and
// mu-law in frames, MPEG layer 2 and 3 through its parser.
#include "AcmStreamImpl.h"

#include <algorithm>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

namespace pyrelle {

bool AcmStream::Impl::openCodec(AVCodecID id)
{
    // The library writes no log; damaged blocks are dropped silently.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    const AVCodec* c = avcodec_find_decoder(id);
    if (!c)
        return false;
    codec = avcodec_alloc_context3(c);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    if (!codec || !packet || !frame)
        return false;
    codec->sample_rate = static_cast<int>(src.nSamplesPerSec);
    av_channel_layout_default(&codec->ch_layout, static_cast<int>(srcCh));
    codec->block_align = src.nBlockAlign;
    codec->bit_rate = int64_t(src.nAvgBytesPerSec) * 8;
    codec->bits_per_coded_sample = src.wBitsPerSample;
    if (!srcExtra.empty()) {
        codec->extradata = static_cast<uint8_t*>(av_mallocz(srcExtra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!codec->extradata)
            return false;
        std::memcpy(codec->extradata, srcExtra.data(), srcExtra.size());
        codec->extradata_size = static_cast<int>(srcExtra.size());
    }
    if (avcodec_open2(codec, c, nullptr) < 0)
        return false;
    if (kind == Kind::ParsedCodec) {
        parser = av_parser_init(id);
        if (!parser)
            return false;
    }
    return true;
}

void AcmStream::Impl::decodeWithCodec(const uint8_t* p, uint32_t n)
{
    switch (kind) {
    case Kind::FrameCodec:
        if (n)
            sendPacket(p, n);
        break;
    case Kind::BlockCodec:
        for (uint32_t off = 0; off < n; off += srcAlign)
            sendPacket(p + off, std::min<uint32_t>(srcAlign, n - off));
        break;
    case Kind::ParsedCodec:
        // The parser reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past
        // what it is given; the caller's buffer has no such room.
        parseBuf.assign(p, p + n);
        parseBuf.resize(size_t{n} + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        p = parseBuf.data();
        while (n > 0) {
            uint8_t* data = nullptr;
            int size = 0;
            const int used = av_parser_parse2(parser, codec, &data, &size, p, static_cast<int>(n),
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (used < 0)
                break;
            p += used;
            n -= static_cast<uint32_t>(used);
            if (size > 0)
                sendPacket(data, static_cast<size_t>(size));
            if (used == 0 && size == 0)
                break;
        }
        break;
    default:
        break;
    }
}

void AcmStream::Impl::appendFrame()
{
    const int ch = frame->ch_layout.nb_channels;
    const int n = frame->nb_samples;
    if (ch <= 0 || n <= 0)
        return;
    const auto fmt = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const size_t base = decoded.size();
    decoded.resize(base + size_t(n) * srcCh, 0.f);
    float* d = decoded.data() + base;
    const int used = std::min<int>(ch, static_cast<int>(srcCh));
    const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
    for (int c = 0; c < used; ++c) {
        const uint8_t* plane = planar ? frame->extended_data[c] : frame->extended_data[0];
        const int step = planar ? 1 : ch;
        const int first = planar ? 0 : c;
        for (int i = 0; i < n; ++i) {
            const int k = first + i * step;
            float v = 0;
            switch (packed) {
            case AV_SAMPLE_FMT_U8: v = (plane[k] - 128) * (1.f / 128); break;
            case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const int16_t*>(plane)[k] * (1.f / 32768); break;
            case AV_SAMPLE_FMT_S32:
                v = static_cast<float>(reinterpret_cast<const int32_t*>(plane)[k]) * (1.f / 2147483648.f);
                break;
            case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(plane)[k]; break;
            case AV_SAMPLE_FMT_DBL: v = static_cast<float>(reinterpret_cast<const double*>(plane)[k]); break;
            default: break;
            }
            d[size_t(i) * srcCh + c] = v;
        }
    }
}

void AcmStream::Impl::receiveFrames()
{
    while (avcodec_receive_frame(codec, frame) == 0) {
        appendFrame();
        av_frame_unref(frame);
    }
}

void AcmStream::Impl::sendPacket(const uint8_t* p, size_t n)
{
    packetBuf.assign(p, p + n);
    packetBuf.resize(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    av_packet_unref(packet);
    packet->data = packetBuf.data();
    packet->size = static_cast<int>(n);
    int rc = avcodec_send_packet(codec, packet);
    if (rc == AVERROR(EAGAIN)) {
        receiveFrames();
        rc = avcodec_send_packet(codec, packet);
    }
    receiveFrames();
}

void AcmStream::Impl::flushCodec()
{
    if (parser) {
        uint8_t* data = nullptr;
        int size = 0;
        av_parser_parse2(parser, codec, &data, &size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (size > 0)
            sendPacket(data, static_cast<size_t>(size));
    }
    if (avcodec_send_packet(codec, nullptr) == 0)
        receiveFrames();
    avcodec_flush_buffers(codec);
}

}  // namespace pyrelle
