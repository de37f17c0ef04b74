#pragma once
// For test programs whose tests each expect an empty store and empty folders: from the call on,
// every test of the process gets a private folder of its own below the process's (hives, drive and
// XDG folders, TestDir()), so the program run whole gives each test what it gets when run alone.
namespace talvern::testing {

// Idempotent; call it before the tests run (a namespace-scope constant of a test file will do).
bool GiveEachTestItsOwnFolder();

}  // namespace talvern::testing
