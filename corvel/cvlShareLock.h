// Share modes of an open table as open-file-description locks on its definition file,
// beyond any data: one byte each for read access, write access, deny read and deny write,
// and a mutex byte held while checking and taking them. A holder's locks go with its
// descriptor, so a killed holder leaves none behind.
#pragma once

#include <cstdint>

namespace corvel {

// Open mode: access in bits 0-1 (0 read, 1 write, 2 read/write), sharing in bits 4-6
// (0x00 and 0x10 deny read and write, 0x20 deny write, 0x30 deny read, 0x40 deny none).
struct TShareMode {
  bool Read = true, Write = false, DenyRead = false, DenyWrite = false;
  static TShareMode FromOpenMode(int32_t Mode);
};

class TShareLock {
 public:
  // Takes the locks of Mode on Fd unless another holder's sharing denies this access or
  // this sharing denies a holder's access. False (nothing held) on a conflict.
  bool Acquire(int Fd, int32_t Mode);
  void Release();
  bool Held() const { return Fd_ >= 0; }

 private:
  int Fd_ = -1;
};

}  // namespace corvel
