#include "update.h"

int apply_payload(void)
{
    return 0;
}
