// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AcmStream.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <soxr.h>

// The inside of AcmStream, shared by its files: the stream itself with its
// channel mixing and resampling (AcmStream.cpp), and one file per codec family
// that turns source bytes into float samples (AcmPcm.cpp, AcmMsAdpcm.cpp,
// AcmAvCodec.cpp). A new family adds a Kind, its members here and its file.

namespace pyrelle {

// Sample buffers are written in full right after they grow; zeroing them
// first would cost a pass over every block.
template <typename T>
struct UninitAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <typename U>
    UninitAllocator(const UninitAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using SampleBuffer = std::vector<float, UninitAllocator<float>>;

// A float file may hold NaN, which no integer sample can stand for: it is
// silence. Infinities clip like any sample too loud.
inline float NanAsSilence(float x) { return std::isnan(x) ? 0.f : x; }

struct AcmStream::Impl {
    // How the source's bytes are decoded.
    enum class Kind { Pcm, Float, MsAdpcm, BlockCodec, FrameCodec, ParsedCodec };

    WAVEFORMATEX src{}, dst{};
    std::vector<uint8_t> srcExtra;
    Kind kind = Kind::Pcm;
    uint32_t srcCh = 0, dstCh = 0;
    uint32_t srcAlign = 0, dstAlign = 0;
    uint32_t containerBytes = 0;  // bytes per sample of a PCM or float source
    uint32_t samplesPerBlock = 0; // frames per block of a block codec
    uint32_t dstBytes = 0;        // bytes per output sample
    uint16_t dstLaw = 0;          // WAVE_FORMAT_ALAW or _MULAW output, else 0
    bool copyThrough = false;
    std::vector<float> matrix;    // dstCh x srcCh weights; empty = same channels

    AVCodecContext* codec = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    std::vector<uint8_t> packetBuf;
    std::vector<uint8_t> parseBuf;

    soxr_t resampler = nullptr;

    SampleBuffer decoded, mixed, resampled;
    std::vector<uint8_t, UninitAllocator<uint8_t>> quantized;
    std::vector<uint8_t> fifo;
    size_t fifoPos = 0;

    // Output of the current Convert call.
    uint8_t* out = nullptr;
    uint32_t outCap = 0, outUsed = 0;

    ~Impl() { release(); }

    // The stream (AcmStream.cpp).
    void release();
    int32_t open(const WAVEFORMATEX& s, const WAVEFORMATEX& t);
    bool buildMatrix();
    void reset();
    void emit(const uint8_t* p, size_t n);
    void drainFifo();
    // Source bytes of this call that can be decoded now.
    uint32_t usable(uint32_t len, bool end) const;
    // Source bytes to float samples of srcCh channels in `decoded`.
    void decode(const uint8_t* p, uint32_t n);
    // decoded (srcCh) -> mixed (dstCh) -> resampled -> quantized -> output
    void finish(bool end);

    // PCM and float (AcmPcm.cpp).
    void pcmToFloat(const uint8_t* p, size_t frames);
    void quantize(const SampleBuffer& in);

    // Microsoft ADPCM (AcmMsAdpcm.cpp).
    std::vector<std::array<int, 2>> msCoef;
    bool loadMsCoefficients();
    void decodeMsBlock(const uint8_t* p, uint32_t n);

    // Codecs of libavcodec (AcmAvCodec.cpp).
    bool openCodec(AVCodecID id);
    void decodeWithCodec(const uint8_t* p, uint32_t n);
    void appendFrame();
    void receiveFrames();
    // A damaged packet is dropped; the stream goes on with the next one.
    void sendPacket(const uint8_t* p, size_t n);
    void flushCodec();
};

}  // namespace pyrelle
