// SPDX-License-Identifier: GPL-3.0-or-later
#include "FlacDecoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace tessaline {

FlacDecoder::~FlacDecoder() {
  if (dec_) {
    FLAC__stream_decoder_finish(dec_);
    FLAC__stream_decoder_delete(dec_);
  }
  av_frame_free(&held_);
}

bool FlacDecoder::Open(const std::string& path, std::string& error) {
  dec_ = FLAC__stream_decoder_new();
  if (!dec_) {
    error = "Out of memory";
    return false;
  }
  FLAC__stream_decoder_set_md5_checking(dec_, false);
  const FLAC__StreamDecoderInitStatus init =
      FLAC__stream_decoder_init_file(dec_, path.c_str(), OnWrite, OnMetadata, OnError, this);
  if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    error = std::string("Cannot decode ") + path + ": " + FLAC__StreamDecoderInitStatusString[init];
    return false;
  }
  if (!FLAC__stream_decoder_process_until_end_of_metadata(dec_) || bits_ <= 0 || rate_ <= 0 ||
      channels_ <= 0) {
    error = "Cannot decode " + path + ": " + (error_.empty() ? "no FLAC stream information" : error_);
    return false;
  }
  return true;
}

FLAC__StreamDecoderWriteStatus FlacDecoder::OnWrite(const FLAC__StreamDecoder*, const FLAC__Frame* f,
                                                    const FLAC__int32* const buffer[], void* user) {
  auto* self = static_cast<FlacDecoder*>(user);
  const int channels = static_cast<int>(f->header.channels);
  const int bits = static_cast<int>(f->header.bits_per_sample);
  AVFrame* frame = self->out_;
  if (!frame) {
    // A seek decodes the frame that holds its target before any Next asks.
    if (!self->held_) self->held_ = av_frame_alloc();
    frame = self->held_;
    if (!frame) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    av_frame_unref(frame);
  }
  frame->format = AV_SAMPLE_FMT_S32P;
  frame->sample_rate = static_cast<int>(f->header.sample_rate);
  frame->nb_samples = static_cast<int>(f->header.blocksize);
  av_channel_layout_uninit(&frame->ch_layout);
  av_channel_layout_default(&frame->ch_layout, channels);
  frame->pts = f->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                   ? static_cast<int64_t>(f->header.number.sample_number)
                   : AV_NOPTS_VALUE;
  if (bits < 1 || bits > 32 || av_frame_get_buffer(frame, 0) < 0) {
    self->error_ = "Unsupported FLAC frame";
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // Samples go to the top bits, as FFmpeg gives narrower FLAC in 32 bits.
  const int shift = 32 - bits;
  for (int c = 0; c < channels; ++c) {
    auto* to = reinterpret_cast<int32_t*>(frame->extended_data[c]);
    for (unsigned i = 0; i < f->header.blocksize; ++i)
      to[i] = static_cast<int32_t>(static_cast<uint32_t>(buffer[c][i]) << shift);
  }
  self->got_ = true;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacDecoder::OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* user) {
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  auto* self = static_cast<FlacDecoder*>(user);
  self->bits_ = static_cast<int>(m->data.stream_info.bits_per_sample);
  self->rate_ = static_cast<int>(m->data.stream_info.sample_rate);
  self->channels_ = static_cast<int>(m->data.stream_info.channels);
}

void FlacDecoder::OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* user) {
  // libFLAC skips a damaged frame and goes on, as players do; a file cut short is
  // told by its length.
  static_cast<FlacDecoder*>(user)->error_ = FLAC__StreamDecoderErrorStatusString[status];
}

int FlacDecoder::Next(AVFrame* frame) {
  if (held_ && held_->nb_samples > 0) {
    av_frame_unref(frame);
    av_frame_move_ref(frame, held_);
    return 1;
  }
  out_ = frame;
  got_ = false;
  int result = 0;
  for (;;) {
    if (!FLAC__stream_decoder_process_single(dec_)) {
      if (error_.empty())
        error_ = FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(dec_)];
      result = -1;
      break;
    }
    if (got_) {
      result = 1;
      break;
    }
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(dec_);
    if (state == FLAC__STREAM_DECODER_END_OF_STREAM) break;
    if (state == FLAC__STREAM_DECODER_ABORTED) {
      result = -1;
      break;
    }
  }
  out_ = nullptr;
  return result;
}

bool FlacDecoder::Seek(int64_t sample) {
  if (held_) av_frame_unref(held_);
  out_ = nullptr;
  if (FLAC__stream_decoder_seek_absolute(dec_, static_cast<FLAC__uint64>(sample))) return true;
  error_ = "Cannot seek in the FLAC stream";
  if (held_) av_frame_unref(held_);
  // A failed seek leaves the decoder unusable until it is flushed and rewound.
  FLAC__stream_decoder_flush(dec_);
  FLAC__stream_decoder_reset(dec_);
  return false;
}

}  // namespace tessaline
