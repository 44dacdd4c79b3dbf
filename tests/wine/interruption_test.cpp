// An update run killed at any registry write is completed by the next run:
// the writes are idempotent and nothing is rolled back, so the registry
// must end exactly as after an uninterrupted run, and nothing that was
// there before is ever lost.
#include <string>
#include <vector>

#include "fixture.h"
#include "format/stf.h"

namespace {

const std::string pk = product_key;
const std::string vk = version_key;

// Values no run names: a killed run must never lose them.
struct bystander {
    HKEY root;
    std::string key;
    const char *name;
    const char *text;
};
const bystander bystanders[] = {
    { HKEY_CURRENT_USER, pk, "Licence", "kept" },
    { HKEY_CURRENT_USER, vk + "\\Settings", "Window", "max" },
    { HKEY_CURRENT_USER, vk + "\\Translation", "STR_OLD", "alt" },
    { HKEY_CURRENT_USER, pk + "\\2.4", "InstallPath", "C:\\Old" },
    { HKEY_CLASSES_ROOT, "KelvaneProject\\Shell\\Print\\Command", NULL, "print \"%1\"" },
    { HKEY_CURRENT_USER, winzip_key, "wzzip", "C:\\WinZip\\wzzip.exe" },
};

class interruption : public updater_test {
protected:
    // The shipped image with a translation (4 writes) and an update.inf.
    void prepare()
    {
        clear_updater_trees();
        for (const bystander &b : bystanders)
            ASSERT_EQ(put_string(b.root, b.key, b.name, b.text), ERROR_SUCCESS);
        install(folder, shipped_updater());
        write_file(folder + "\\update.stf",
                   stf_bytes("DE", { { "STR_1", "Hallo" }, { "EXTRA_STR_DEFCAPTION", "Archiv" } }));
        write_file(folder + "\\update.inf", "[update]\n");
    }

    std::string snapshot()
    {
        std::string out;
        export_updater_trees(out);
        return out;
    }

    // Stops the run at its k-th RegSetValueExA, before the write; k = 0
    // lets it run and only counts.
    run_options stop_at_write(int k, int *count)
    {
        run_options o;
        o.stop_module = "advapi32.dll";
        o.stop_function = "RegSetValueExA";
        o.calls_from_image_only = true;
        o.on_call = [k, count](HANDLE, HANDLE) { return ++*count != k; };
        // A killed run's calls are the first calls of the whole run (k = 0),
        // whose audit sees them all, and a kill leaves no leak to find;
        // not watching them again keeps the many runs fast enough under
        // the emulator.
        o.audit = k == 0;
        return o;
    }
};

TEST_F(interruption, every_write_point_is_completed_by_a_rerun)
{
    prepare();
    int writes = 0;
    ASSERT_EQ(run("DoUpdate", stop_at_write(0, &writes)).exit_code, 0u);
    const std::string reference = snapshot();
    ASSERT_GT(writes, 20);
    const int registration_writes = 18, import_writes = 4;

    for (int k = 1; k <= writes; k++) {
        prepare();
        int seen = 0;
        run_result killed = run("DoUpdate", stop_at_write(k, &seen));
        ASSERT_EQ(killed.exit_code, 0xDEADu) << "killed at write " << k;
        for (const bystander &b : bystanders)
            EXPECT_TRUE(has_sz(b.root, b.key, b.name, b.text)) << "after a kill at write " << k;
        EXPECT_TRUE(file_present(folder + "\\update.inf")) << "update.inf goes last; kill at " << k;
        EXPECT_EQ(file_present(folder + "\\update.stf"), k <= registration_writes + import_writes)
            << "update.stf is deleted only once imported; kill at " << k;

        run_result rerun = run("DoUpdate");
        EXPECT_EQ(rerun.exit_code, 0u) << "rerun after a kill at " << k;
        EXPECT_TRUE(rerun.boxes.empty()) << k;
        EXPECT_EQ(snapshot(), reference) << "registry after a kill at write " << k << " and a rerun";
        EXPECT_FALSE(file_present(folder + "\\update.inf")) << k;
        EXPECT_FALSE(file_present(folder + "\\update.stf")) << k;
    }
    RecordProperty("write_points", writes);
    printf("killed and reran at each of %d write points\n", writes);
}

} // namespace
