// Error concealment: pictures that never arrived (a frame_num gap, a lost IDR
// picture, a lost non-reference picture seen as a jump in POC) and macroblocks
// a picture lacks, hidden by copies only: a frame copy of the co-located
// samples of the newest short-term reference frame, or a motion copy that
// repeats what the last picture decoded at each macroblock address.
#pragma once

#include <cstdint>

struct H264DecContext;
struct StorablePicture;

// Conceals one lost frame and stores it like a decoded reference frame; false
// when the frame to conceal would be the slice's own.
bool conceal_lost_frames(H264DecContext* ctx);
// 1 when a lost non-reference picture was handled (and output), 0 when none is missing.
int conceal_non_ref_pics(H264DecContext* ctx);
// Fills a whole concealed picture from `src` by the concealment mode in force.
void copy_to_conceal(StorablePicture* src, StorablePicture* dst, H264DecContext* ctx);
// Records the macroblock just decoded for later motion copies.
void ercWriteMBMODEandMV(H264DecContext* ctx);
// Conceals every macroblock of the current picture that was not decoded.
void ConcealMBs(H264DecContext* ctx);
void ercConcealOneMB(H264DecContext* ctx, uint32_t addr);
// The newest short-term reference frame of the decoded picture buffer, or null.
StorablePicture* get_last_ref_pic_from_dpb(H264DecContext* ctx);
