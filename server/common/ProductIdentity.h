#pragma once
// Product identity of the family: product ids, the unit-model words, alternate model names,
// hardware board ids, the logic-image names, and the two maps by which a unit's shown model
// can be renamed. One definition for every component.
#include <map>
#include <string>

// Product ids.
inline constexpr char PRODUCT_ID_SOLLWIND_VESK[] = "SOLLWIND-VESK";
inline constexpr char PRODUCT_ID_RKTX_4[] = "R-KTX-4";
inline constexpr char PRODUCT_ID_RKTX_2[] = "R-KTX-2";
inline constexpr char PRODUCT_ID_RKTX_3_HDBT[] = "R-KTX-3-HDBT";
inline constexpr char PRODUCT_ID_RKTX_2D[] = "R-KTX-2D";
inline constexpr char PRODUCT_ID_RKTX_2E[] = "R-KTX-2E";
inline constexpr char PRODUCT_ID_RKTX_4D[] = "R-KTX-4D";
inline constexpr char PRODUCT_ID_RKTX_4E[] = "R-KTX-4E";
// Newer product ids that replace the R-KTX ones on units with feature 5.
inline constexpr char PRODUCT_ID_RQD_4K[] = "R-QD-4K";
inline constexpr char PRODUCT_ID_RQD_4KD[] = "R-QD-4KD";
inline constexpr char PRODUCT_ID_RQD_4KE[] = "R-QD-4KE";
inline constexpr char PRODUCT_ID_RQDH_4KD[] = "R-QDH-4KD";
inline constexpr char PRODUCT_ID_RQDH_4KE[] = "R-QDH-4KE";
inline constexpr char PRODUCT_ID_RQD_4K_HDBT[] = "R-QD-4K-HDBT";

// Unit-model word, and its short form used where the model enters a name (node, host name).
inline constexpr char UNIT_MODEL_TRANSCEIVER[] = "TRANSCEIVER";
inline constexpr char UNIT_MODEL_TRANSCEIVER_SHORT[] = "TR";

// Alternate model names shown on units with feature 6.
inline constexpr char ALT_MODEL_TQX400_R[] = "TQX400-R";
inline constexpr char ALT_MODEL_TQE200_R[] = "TQE200-R";
inline constexpr char ALT_MODEL_TQD200_R[] = "TQD200-R";
inline constexpr char ALT_MODEL_TQE200_T[] = "TQE200-T";
inline constexpr char ALT_MODEL_TQD200_T[] = "TQD200-T";
inline constexpr char ALT_MODEL_TQX300_QL[] = "TQX300-QL";

// Hardware board ids: the name of the main board in the system configuration. The third and
// fourth boards are one and the same board carrying two product lines.
inline constexpr char BOARD_ID_1[] = "4011";
inline constexpr char BOARD_ID_2[] = "4012";
inline constexpr char BOARD_ID_3[] = "4013";
inline constexpr char BOARD_ID_4[] = "4013";

// Logic images selected by the unit mode: transmitter (2) and receiver (1).
inline constexpr char LOGIC_IMAGE_TRANSMIT[] = "vesk_transmit.bit";
inline constexpr char LOGIC_IMAGE_RECEIVE[] = "vesk_receive.bit";

// Old product id -> newer product id.
// clang-format off
inline const std::map<std::string, std::string> NEW_PRODUCT_ID_MAP = {
    {PRODUCT_ID_RKTX_4, PRODUCT_ID_RQD_4K},       {PRODUCT_ID_RKTX_2D, PRODUCT_ID_RQDH_4KD},
    {PRODUCT_ID_RKTX_2E, PRODUCT_ID_RQDH_4KE},    {PRODUCT_ID_RKTX_4D, PRODUCT_ID_RQD_4KD},
    {PRODUCT_ID_RKTX_4E, PRODUCT_ID_RQD_4KE},     {PRODUCT_ID_RKTX_3_HDBT, PRODUCT_ID_RQD_4K_HDBT},
};
// clang-format on

// Product id -> alternate model name.
inline const std::map<std::string, std::string> ALT_MODEL_NAME_MAP = {
    {PRODUCT_ID_RKTX_4, ALT_MODEL_TQX400_R},  {PRODUCT_ID_RKTX_2D, ALT_MODEL_TQD200_T},
    {PRODUCT_ID_RKTX_2E, ALT_MODEL_TQE200_T}, {PRODUCT_ID_RKTX_4D, ALT_MODEL_TQD200_R},
    {PRODUCT_ID_RKTX_4E, ALT_MODEL_TQE200_R}, {PRODUCT_ID_RKTX_3_HDBT, ALT_MODEL_TQX300_QL},
};
