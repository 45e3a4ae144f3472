/*
 * Decodes hexadecimal text into bytes for the controller's starting folder. digitValue maps each
 * character, and convertHexToBin checks that all pairs fit before writing, so input that is too
 * long leaves the output untouched.
 */
#include "chooser/KXConvert.h"

namespace {

// The value of one hexadecimal digit, or -1 for any other character.
int digitValue(unsigned char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

unsigned long KXConvert::convertHexToBin(const unsigned char* hex, unsigned long hexLength,
                                         void* out, unsigned long outSize) {
  // Integer division drops an odd last digit: 7 digits give 3 pairs.
  const unsigned long pairs = hexLength / 2;
  if (pairs > outSize) {
    return 0;
  }
  unsigned char* bytes = static_cast<unsigned char*>(out);
  for (unsigned long i = 0; i < pairs; ++i) {
    const int high = digitValue(hex[2 * i]);
    const int low = digitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) {
      return i;
    }
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return pairs;
}
