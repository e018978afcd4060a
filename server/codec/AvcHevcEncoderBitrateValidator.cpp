/*
 * Refuses a bit-rate write whose value, read as a 32-bit integer, is below MIN_MBPS; the
 * file-scope creator object ties the validator to KEY.
 */
#include "codec/AvcHevcEncoderBitrateValidator.h"

#include "codec/AvcHevcEncoder.h"

namespace {

const CSF::CConcreteValidatorCreator<AvcHevcEncoderBitrateValidator> s_Creator(AvcHevcEncoderBitrateValidator::KEY);

} // namespace

CSF::CRet AvcHevcEncoderBitrateValidator::ValidateOp(CSF::COpS& op, CSF::CTxnS& txn, const CSF::CParam& value,
                                                     const CSF::CDataEngine& engine) const
{
    (void)op;
    (void)txn;
    (void)engine;
    // With 0 as the fallback, a value that reads as the fallback is refused as well, since 0 is
    // below 1.
    if (value.ToInt32(0) < MIN_MBPS) {
        return CSF::CRet::Fail(REFUSAL, CSF::CParam(), 0);
    }
    return CSF::CRet();
}

void LinkAvcHevcEncoderBitrateValidator()
{
}
