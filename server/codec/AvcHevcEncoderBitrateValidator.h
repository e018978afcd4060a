#pragma once
// Validator "sollwind.encodeBitrate" of the encoders' bit rate (videoencodeBitrate, Mbit/s): a
// rate below 1 Mbit/s is refused, since no encoder can work with it (the H.264/H.265 encoder
// would take it as a zero or, negative, a huge target). One per write, asked on the writing
// client's thread; it keeps no state.
#include "csf/CValidator.h"

#include <cstdint>

class AvcHevcEncoderBitrateValidator : public CSF::CValidator {
public:
    static constexpr const char* KEY = "sollwind.encodeBitrate";
    static constexpr const char* REFUSAL = "The bit rate must be at least 1 Mbit/s.";
    static constexpr int32_t MIN_MBPS = 1;

    CSF::CRet ValidateOp(CSF::COpS& op, CSF::CTxnS& txn, const CSF::CParam& value,
                         const CSF::CDataEngine& engine) const override;
};
