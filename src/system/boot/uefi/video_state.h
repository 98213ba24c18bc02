/*
 * The graphics mode state (video.cpp): the mode list and the mode chosen.
 * Besides video.cpp only the host library's reset uses it, to start a new
 * run of the loader in the same process.
 */
#ifndef KAVRO_UEFI_VIDEO_STATE_H
#define KAVRO_UEFI_VIDEO_STATE_H

namespace video_state {

// empties the mode list (its records are on the loader heap) and forgets
// the graphics output protocol
void forget();

}	// namespace video_state

#endif
