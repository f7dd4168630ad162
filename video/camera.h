// The first camera of the machine as a source of VideoFrames: the largest
// centred 4:3 area of each picture, nearest-neighbour scaled to 480 x 360,
// at most one converted picture per 80 ms. Defined once per platform:
// camera_gst.cpp (GStreamer device monitor) and camera_mf.cpp (Media
// Foundation); the format choice, stride rules, throttle and crop-and-scale
// they share are in camera_frames.h.
//
// Only the video thread uses a CameraSource. On Windows that thread has
// initialised COM for the multithreaded apartment before OpenCamera.
#pragma once
#include <cstdint>

#include "call/video_frame.h"

namespace orvalen {

struct CameraSource;  // opaque; one per opened camera, owned by the video thread

// A ready camera, or null when there is no usable camera or any step fails
// (everything obtained is released again).
[[nodiscard]] CameraSource* OpenCamera();

// -1: the camera failed (error, end of stream or a format change) and must
//     be closed; 0: no new picture this time, `destination` untouched;
//  1: `destination` holds a new picture.
[[nodiscard]] int32_t ReadCameraFrame(CameraSource* camera, VideoFrame* destination);

// Releases everything the camera holds; null is ignored.
void CloseCamera(CameraSource* camera);

}  // namespace orvalen
