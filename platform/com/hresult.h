/*
 * Declares the OPC result codes, the bit fields of the 16-bit OPC quality word, and the lookup of
 * a result's text. Codes starting 0xC have the high bit set and count as failures under FAILED.
 * The two starting 0x0 count as successes. To read a quality word, mask it: the quality field
 * gives bad, uncertain or good, the status constants refine that, and the low two limit bits are
 * combined on their own.
 */
#pragma once
// OPC result codes and quality words, and short English texts for results.
#include <cstdint>
#include <string>

#include "platform/com/variant.h"

namespace talvern::platform {

// The low 16 bits number the OPC code. The upper half is 0xC004 for every failure constant here.
constexpr HRESULT OPC_E_INVALIDHANDLE = static_cast<HRESULT>(0xC0040001);
constexpr HRESULT OPC_E_BADTYPE = static_cast<HRESULT>(0xC0040004);
constexpr HRESULT OPC_E_PUBLIC = static_cast<HRESULT>(0xC0040005);
constexpr HRESULT OPC_E_BADRIGHTS = static_cast<HRESULT>(0xC0040006);
constexpr HRESULT OPC_E_UNKNOWNITEMID = static_cast<HRESULT>(0xC0040007);
constexpr HRESULT OPC_E_INVALIDITEMID = static_cast<HRESULT>(0xC0040008);
constexpr HRESULT OPC_E_INVALIDFILTER = static_cast<HRESULT>(0xC0040009);
constexpr HRESULT OPC_E_UNKNOWNPATH = static_cast<HRESULT>(0xC004000A);
constexpr HRESULT OPC_E_RANGE = static_cast<HRESULT>(0xC004000B);
constexpr HRESULT OPC_E_DUPLICATENAME = static_cast<HRESULT>(0xC004000C);
// These two are success codes, so a call that returns one has done its work with a caveat, such as
// a different rate or a clamped value.
constexpr HRESULT OPC_S_UNSUPPORTEDRATE = static_cast<HRESULT>(0x0004000D);
constexpr HRESULT OPC_S_CLAMP = static_cast<HRESULT>(0x0004000E);
constexpr HRESULT OPC_E_NOTFOUND = static_cast<HRESULT>(0xC0040011);
constexpr HRESULT OPC_E_INVALIDPID = static_cast<HRESULT>(0xC0040203);

// Quality word: quality bits 0xC0, sub-status 0x3C, limit bits 0x03.
constexpr std::uint16_t OPC_QUALITY_MASK = 0xC0;
constexpr std::uint16_t OPC_STATUS_MASK = 0xFC;
constexpr std::uint16_t OPC_LIMIT_MASK = 0x03;

// Values of word & OPC_QUALITY_MASK.
constexpr std::uint16_t OPC_QUALITY_BAD = 0x00;
constexpr std::uint16_t OPC_QUALITY_UNCERTAIN = 0x40;
constexpr std::uint16_t OPC_QUALITY_GOOD = 0xC0;

// Status values under bad quality. Their top two bits are zero, so each one is also the whole
// quality-and-status value: word & OPC_STATUS_MASK == 0x08 means bad, not connected.
constexpr std::uint16_t OPC_QUALITY_CONFIG_ERROR = 0x04;
constexpr std::uint16_t OPC_QUALITY_NOT_CONNECTED = 0x08;
constexpr std::uint16_t OPC_QUALITY_DEVICE_FAILURE = 0x0C;
constexpr std::uint16_t OPC_QUALITY_SENSOR_FAILURE = 0x10;
constexpr std::uint16_t OPC_QUALITY_LAST_KNOWN = 0x14;
constexpr std::uint16_t OPC_QUALITY_COMM_FAILURE = 0x18;
constexpr std::uint16_t OPC_QUALITY_OUT_OF_SERVICE = 0x1C;

// Status values under uncertain quality, with the 0x40 quality bits already included: 0x44 is 0x40
// | 0x04.
constexpr std::uint16_t OPC_QUALITY_LAST_USABLE = 0x44;
constexpr std::uint16_t OPC_QUALITY_SENSOR_CAL = 0x50;
constexpr std::uint16_t OPC_QUALITY_EGU_EXCEEDED = 0x54;
constexpr std::uint16_t OPC_QUALITY_SUB_NORMAL = 0x58;

// Good quality together with a status, 0xC0 | 0x18.
constexpr std::uint16_t OPC_QUALITY_LOCAL_OVERRIDE = 0xD8;

// Limit values live in the low two bits and are ORed onto a quality: OPC_QUALITY_GOOD |
// OPC_LIMIT_HIGH is 0xC2.
constexpr std::uint16_t OPC_LIMIT_OK = 0x00;
constexpr std::uint16_t OPC_LIMIT_LOW = 0x01;
constexpr std::uint16_t OPC_LIMIT_HIGH = 0x02;
constexpr std::uint16_t OPC_LIMIT_CONST = 0x03;

// A short English sentence for a result; "Unknown error 0x8xxxxxxx." for one we do not know.
std::string HResultText(HRESULT hr);

}  // namespace talvern::platform
