// Routines of the synchronisation session for the host's scripted mode.
#pragma once

// Registers with host::register_routine:
//   gf_configure_sync(list, label)   the request; returns when the session
//                                    window has closed
//   gf_showmsg(text)
//   w_dbsync.log                     the log box's text of the open session
//                                    window (null when none is open)
//   w_dbsync.phase                   its phase line
//   w_dbsync.progress                its progress bar's position
//   w_dbsync.first_line              the first visible line of its log box
//   w_dbsync.click(button)           clicks "cb_ok" or "cb_cancel"; 1 when
//                                    the button was enabled and clicked
//   w_dbsync.enabled(button)         1 when the button is enabled
//   w_syncsort.count                 the queue window's count line
//   w_syncsort.tick                  runs one poll of the queue window
//   w_syncsort.cancel                clicks its cancel button
//   w_msg.text                       the please-wait box's progress line
//                                    (null when no box is open)
void register_sync_session_routines();
