// Every text the program shows of its own, as code page 932 bytes. The build writes them from
// base/texts.toml into one translation unit, as escaped bytes, so no compiler needs that code
// page; the four program texts and the dialog's template come from the resources instead.
#pragma once

namespace update_patch::texts {

// Start-up.
extern const char kNoAppData[];
extern const char kSaveDataWarning[];

// The folder browser and the folder it gave.
extern const char kNotAGameFolder[];
extern const char kInvalidFolderName[];  // the title of the browser's warning
extern const char kSelectedDebug[];      // the first debug string of a selection change

// The confirmation.
extern const char kOverwriteQuestion[];
extern const char kDialogTitle[];
extern const char kDialogGroupText[];

// The update run's closing notices.
extern const char kSourceMissing[];
extern const char kNoFreeSpaceAnswer[];
extern const char kNotEnoughSpace[];
extern const char kCopyFailed[];
extern const char kRecordFailed[];
extern const char kFinished[];

// One pack's copy, and the record's save, which is titled with its path.
extern const char kCannotOpenSource[];
extern const char kCannotCreate[];
extern const char kReadFailed[];
extern const char kWriteFailed[];

// A pack that neither a full pack nor a delta beside the program can make.
extern const char kNoDelta[];

}  // namespace update_patch::texts
