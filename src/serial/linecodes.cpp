#include "linecodes.h"

const char* LineSettingsProblem(int32_t speed, uint8_t dataBits, uint8_t parity, uint8_t stopBits)
{
    if (speed <= 0)
        return "the speed must be above 0";
    if (dataBits < 5 || dataBits > 8)
        return "data bits must be 5 to 8";
    if (parity > PARITY_SPACE)
        return "unknown parity";
    if (stopBits != STOPBITS_ONE && stopBits != STOPBITS_TWO && stopBits != STOPBITS_ONE_HALF)
        return "unknown stop bits";
    // The line sends 1.5 stop bits only with 5 data bits; CSTOPB asks for exactly that there.
    if (stopBits == STOPBITS_ONE_HALF && dataBits != 5)
        return "1.5 stop bits need 5 data bits";
    return nullptr;
}
