// A host picture sink for tests: records what it is handed and can keep the pictures.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "qlMedia/common/CReferenceCountedObject.h"
#include "qlVideo.h"

namespace Quellin {

class CTestDelivery : public TReferenceCounted<qlVideo::IVideoDelivery> {
public:
    struct Picture {
        unsigned width;
        unsigned height;
        std::uint32_t timestamp;
        qlVideo::qlVideoFormat format;
        std::vector<std::uint8_t> luma;  // packed rows
        std::vector<std::uint8_t> i420;  // every plane, packed rows (three-plane pictures only)
    };

    explicit CTestDelivery(bool keepPictures = false) : m_keep(keepPictures) {}
    ~CTestDelivery() override
    {
        for (qlVideo::IVideoFrame* frame : m_kept) {
            frame->Release();
        }
    }

    qlVideo::qlStatus handleVideoFrame(qlVideo::IVideoFrame* frame) override
    {
        Picture picture{frame->getPlaneWidth(0), frame->getPlaneHeight(0), frame->getTimestamp(), frame->getFormat(),
                        {}, {}};
        for (unsigned row = 0; row < picture.height; ++row) {
            const std::uint8_t* line = frame->getPlane(0) + row * frame->getPlanePitch(0);
            picture.luma.insert(picture.luma.end(), line, line + picture.width);
        }
        if (frame->getNumberOfPlanes() == 3) {
            for (unsigned plane = 0; plane < 3; ++plane) {
                for (unsigned row = 0; row < frame->getPlaneHeight(plane); ++row) {
                    const std::uint8_t* line = frame->getPlane(plane) + row * frame->getPlanePitch(plane);
                    picture.i420.insert(picture.i420.end(), line, line + frame->getPlaneWidth(plane));
                }
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pictures.push_back(std::move(picture));
        if (m_keep) {
            frame->AddRef();
            m_kept.push_back(frame);
        }
        return qlVideo::QL_OK;
    }

    std::vector<Picture> pictures()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pictures;
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pictures.size();
    }

private:
    bool m_keep;
    std::mutex m_mutex;
    std::vector<Picture> m_pictures;
    std::vector<qlVideo::IVideoFrame*> m_kept;
};

}  // namespace Quellin
