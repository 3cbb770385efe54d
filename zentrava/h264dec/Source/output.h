// Picture output: hands a picture to the caller's display callback and copy
// buffer, cropped. At most one picture leaves per Process call.
#pragma once

struct H264DecContext;
struct FrameStore;
struct StorablePicture;
struct KMRB_H264_PictureInfo;

// A frame as it enters the decoded picture buffer.
void write_stored_frame(H264DecContext* ctx, FrameStore* fs);
// A picture that is not stored (a concealed non-reference picture).
void direct_output(H264DecContext* ctx, StorablePicture* pic);
void write_out_picture(H264DecContext* ctx, KMRB_H264_PictureInfo* info, StorablePicture* pic);
void write_frame_bufs(H264DecContext* ctx, StorablePicture* pic);
