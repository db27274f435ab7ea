// How a run of the program ended, and how a check of the packs did.
#pragma once

namespace update_patch {

enum class RunOutcome {
  NoAppData,  // there was no application-data folder; nothing was looked at
  Declined,   // the save-data warning was answered No
  Cancelled,  // the folder browser, the overwrite question or the dialog ended the run
  Failed,     // the chosen folder or the update failed; the game is as it was
  // A pack could not be put in place, and not every one before it could be put back: some
  // packs are new, their old copies kept beside them, until a run finishes the update.
  RollBackUnfinished,
  RecordNotUpdated,  // the packs are in place, but the install record could not be updated
  Updated,           // the packs are in place and, for a registered game, recorded
  Interrupted,       // the user stopped the update, which undid what it had written
};

// What a check of the packs found, changing nothing.
enum class CheckOutcome {
  NoAppData,          // there was no application-data folder; nothing was looked at
  Cancelled,          // the folder browser was cancelled
  NoFolder,           // no game folder was given, or the one given is not the game's
  StaleRegistration,  // no game in the registered folder, and no other folder given
  Current,            // the installed packs are the shipped ones
  UpdateNeeded,       // a pack differs
  CannotCompare,      // a shipped pack is missing, so no update could be made here
};

}  // namespace update_patch
