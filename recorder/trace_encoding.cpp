/*
 * Encodes the trace's bytes. A TraceFields collects one record's fields as they are added: each is
 * a tag byte, then a varint number, a varint length and the text, or nothing for a null tag.
 * TracePutRecord and TraceAppendRecord wrap those fields with the kind, the payload length, the
 * start as a zigzag delta from the previous base and the duration. TraceAppendRecord returns the
 * base that the caller passes as previousUs to the next record, so the times chain. Headers are
 * fixed-width little-endian fields after the magic.
 */
#include "recorder/trace_encoding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Writes v little-endian in bytes bytes at out + at; returns the end.
size_t PutLE(uint8_t* out, size_t at, uint64_t v, int bytes) {
  // Byte i is v shifted right by 8*i, so the lowest byte comes first: v 0x0102 in 2 bytes writes
  // 02 then 01.
  for (int i = 0; i < bytes; ++i) out[at++] = static_cast<uint8_t>(v >> (8 * i));
  return at;
}

// The bytes of v as a varint.
size_t VarintSize(uint64_t v) {
  size_t n = 1;
  // Each further 7 bits adds a byte: 127 takes 1 byte, while 128 and 300 take 2.
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

// The record's times as written: dt from the previous time and the duration.
struct Times {
  uint64_t dt;
  uint64_t duration;
  size_t size;
};

Times TimesOf(int64_t previousUs, int64_t startUs, int64_t endUs) {
  Times t;
  // The difference can be negative when a record starts before the previous base, so it goes
  // through TraceZigzag rather than a plain cast.
  t.dt = TraceZigzag(startUs - previousUs);
  // An end before the start is clamped to a duration of 0.
  t.duration = static_cast<uint64_t>(std::max<int64_t>(0, endUs - startUs));
  // Only the two time varints are counted; the record's length field adds the fields to this.
  t.size = VarintSize(t.dt) + VarintSize(t.duration);
  return t;
}

}  // namespace

void TraceFields::Put(uint8_t tag, const char* text, size_t length) {
  length = std::min<size_t>(length, kTraceMaxText);
  // The 11 bytes are the tag plus the longest varint length. A text that does not fit whole is
  // written empty, not cut further: with 15 bytes of room left, a 10-byte text needs 21 and
  // becomes an empty text field.
  if (size_ + 11 + length > kTraceFieldsRoom) length = 0;
  if (size_ + 11 > kTraceFieldsRoom) return;
  data_[size_++] = tag;
  size_ += TracePutVarint(data_ + size_, length);
  if (length > 0) std::memcpy(data_ + size_, text, length);
  size_ += length;
}

void TraceFields::Text(const char* text) {
  if (text == nullptr) {
    // A null text is a lone kTagNullText, so a reader can tell it apart from an empty text.
    if (size_ + 1 <= kTraceFieldsRoom) data_[size_++] = kTagNullText;
    return;
  }
  Put(kTagText, text, std::strlen(text));
}

void TraceFields::OutText(const char* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity <= 0) {
    if (size_ + 1 <= kTraceFieldsRoom) data_[size_++] = kTagNullText;
    return;
  }
  // strnlen stops at capacity, so a buffer left without a terminator is taken at its capacity.
  Put(kTagOutText, buffer, strnlen(buffer, static_cast<size_t>(capacity)));
}

bool TraceFields::Add(uint8_t tag, int64_t number, std::string_view text) {
  // Ten bytes hold the longest varint of a 64-bit value.
  uint8_t value[10];
  size_t valueSize = 0;
  switch (tag) {
    case kTagInt:
    case kTagOutInt:
      valueSize = TracePutVarint(value, TraceZigzag(number));
      break;
    case kTagText:
    case kTagOutText:
      if (text.size() > kTraceMaxText) return false;
      valueSize = TracePutVarint(value, text.size());
      break;
    case kTagNullOut:
    case kTagNullText:
      break;
    default:
      return false;
  }
  const bool isText = tag == kTagText || tag == kTagOutText;
  const size_t need = 1 + valueSize + (isText ? text.size() : 0);
  // This checks against all of data_, not kTraceFieldsRoom, so TraceRecordFits has to confirm that
  // the times still fit.
  if (size_ + need > sizeof data_) return false;
  data_[size_++] = tag;
  std::memcpy(data_ + size_, value, valueSize);
  size_ += valueSize;
  // An empty view may have a null data(), so the copy is skipped for it.
  if (isText && !text.empty()) std::memcpy(data_ + size_, text.data(), text.size());
  if (isText) size_ += text.size();
  return true;
}

void TracePutHeader(uint8_t* out, const TraceHeader& header) {
  std::memcpy(out, kTraceMagic, sizeof kTraceMagic);
  size_t at = sizeof kTraceMagic;
  at = PutLE(out, at, header.version, 2);
  at = PutLE(out, at, kTraceHeaderSize, 2);
  at = PutLE(out, at, header.pid, 4);
  // Negative times are written as their two's-complement bytes.
  at = PutLE(out, at, static_cast<uint64_t>(header.wallClock), 8);
  at = PutLE(out, at, header.sequence, 4);
  PutLE(out, at, static_cast<uint64_t>(header.baseUs), 8);
}

void TraceAppendHeader(std::vector<uint8_t>& out, const TraceHeader& header) {
  const size_t at = out.size();
  out.resize(at + kTraceHeaderSize);
  TracePutHeader(out.data() + at, header);
}

bool TraceRecordFits(int64_t previousUs, int64_t startUs, int64_t endUs, size_t size) {
  return TimesOf(previousUs, startUs, endUs).size + size <= kTraceMaxPayload;
}

size_t TracePutRecord(uint8_t* out, uint8_t kind, int64_t previousUs, int64_t startUs,
                      int64_t endUs, const uint8_t* fields, size_t size) {
  const Times t = TimesOf(previousUs, startUs, endUs);
  size_t at = 0;
  out[at++] = kind;
  // The length covers the times and the fields, not the kind or the length itself.
  at += TracePutVarint(out + at, t.size + size);
  at += TracePutVarint(out + at, t.dt);
  at += TracePutVarint(out + at, t.duration);
  if (size > 0) std::memcpy(out + at, fields, size);
  return at + size;
}

int64_t TraceAppendRecord(std::vector<uint8_t>& out, uint8_t kind, int64_t previousUs,
                          int64_t startUs, int64_t endUs, const uint8_t* fields, size_t size) {
  const size_t at = out.size();
  // The buffer grows by the worst case first, then shrinks to the bytes actually written.
  out.resize(at + TraceRecordBytesAtMost(size));
  const size_t n = TracePutRecord(out.data() + at, kind, previousUs, startUs, endUs, fields, size);
  out.resize(at + n);
  return TraceRecordNextBase(kind, startUs, endUs);
}

std::string TraceFileName(int64_t wallClock, uint32_t pid, uint32_t sequence) {
  char name[96];
  // Zero-padded widths make the names sort as text in the order of their numbers; pid 42 is
  // written 0000042.
  std::snprintf(name, sizeof name, "%s%010lld-%07u-%06u%s", kTraceFilePrefix,
                static_cast<long long>(wallClock), static_cast<unsigned>(pid),
                static_cast<unsigned>(sequence), kTraceFileSuffix);
  return name;
}
