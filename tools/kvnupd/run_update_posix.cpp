#include "report.h"
#include "run_update.h"

int run_update_command()
{
    return refuse("run-update runs update.exe on the Windows PC that Kelvane is on: use kvnupd.exe there");
}
