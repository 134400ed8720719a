// The initial Blowfish tables as the ACE archiver has them (see the .cpp).
#pragma once

#include <cstdint>

namespace qlb::multiformat::ace {

extern const std::uint32_t kBlowfishP[18];
extern const std::uint32_t kBlowfishS[4][256];

}  // namespace qlb::multiformat::ace
