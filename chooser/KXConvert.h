// Hexadecimal decoding for the chooser: paths reach the program as
// hexadecimal text so that any byte survives the caller's command line.
#ifndef CHOOSER_KXCONVERT_H_
#define CHOOSER_KXCONVERT_H_

class KXConvert {
 public:
  // Decodes `hexLength` / 2 pairs of hexadecimal digits (upper or lower case,
  // high half first) from `hex` into `out`; an odd last digit is never read.
  // Returns 0 without touching `out` when the pairs do not fit in `outSize`
  // bytes. Otherwise stops at the first invalid digit and returns the number
  // of bytes stored before it, or the number of pairs when all are valid.
  // Writes no terminating NUL.
  static unsigned long convertHexToBin(const unsigned char* hex, unsigned long hexLength, void* out,
                                       unsigned long outSize);
};

#endif  // CHOOSER_KXCONVERT_H_
