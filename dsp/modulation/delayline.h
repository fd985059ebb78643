#pragma once
// clDelayLine: a ring-buffer delay of one channel, for PCM samples (double) and for DSD
// bytes (unsigned char, eight one-bit samples each).
#include <cstdint>
#include <stdexcept>

// A line of size n delays by n - 1 elements (sizes 0 and 1 pass the signal through): each
// element is stored before the oldest one is read, and the first n - 1 outputs after Clear
// are the fill value. Constructed empty (size 0, pass-through).
template <typename T> class clDelayLine {
public:
    clDelayLine() : position(0), size(0), buffer(nullptr) {}
    virtual ~clDelayLine() { delete[] buffer; }

    clDelayLine(const clDelayLine &) = delete;
    clDelayLine &operator=(const clDelayLine &) = delete;

    // Replaces the line with n elements of fill. n < 0 throws std::runtime_error
    // "clDelayLine::SetSize(): lNewSize < 0" and keeps the old line. A failing allocation
    // throws std::bad_alloc and leaves the line empty (size 0, pass-through).
    virtual void SetSize(int32_t lNewSize, T Fill)
    {
        if (lNewSize < 0) throw std::runtime_error("clDelayLine::SetSize(): lNewSize < 0");
        delete[] buffer;
        buffer = nullptr;
        size = 0;
        position = 0;
        if (lNewSize > 0) buffer = new T[static_cast<size_t>(lNewSize)];
        size = lNewSize;
        Clear(Fill);
    }

    // Restarts the delay: position 0 and every element the fill value.
    virtual void Clear(T Fill)
    {
        position = 0;
        for (int32_t l = 0; l < size; l++)
            buffer[l] = Fill;
    }

    // count elements from src to dst (they may be the same array). A count < 1 throws
    // std::range_error "clDelayLine::Process(): lCount <= 0".
    virtual void Process(T *pDest, const T *pSrc, int32_t lCount)
    {
        if (lCount < 1) throw std::range_error("clDelayLine::Process(): lCount <= 0");
        for (int32_t l = 0; l < lCount; l++)
            pDest[l] = Step(pSrc[l]);
    }
    virtual void Process(T *pVect, int32_t lCount) { Process(pVect, pVect, lCount); }
    virtual void ProcessSample(T *pDest, const T *pSrc) { *pDest = Step(*pSrc); }
    virtual void ProcessSample(T *pX) { *pX = Step(*pX); }

    int32_t GetSize() const { return size; }
    // The delay in elements.
    int32_t GetDelay() const { return size > 1 ? size - 1 : 0; }

    // One element through the line, without the virtual call (the modulator's alignment).
    T Step(T Input)
    {
        if (size == 0) return Input;
        buffer[position] = Input;
        position = (position + 1 == size) ? 0 : position + 1;
        return buffer[position];
    }

private:
    int32_t position;
    int32_t size;
    T *buffer;
};

extern template class clDelayLine<double>;
extern template class clDelayLine<unsigned char>;
