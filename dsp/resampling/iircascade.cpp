// The biquad cascade: one clDSPOp per section, filtered section after section.
#include "dsp/resampling/iircascade.h"

#include "dsp/dspop/dspop.h"

#include <memory>
#include <stdexcept>

clIIRCascade::clIIRCascade() : bInitialized(false), lSectionCount(0) {}

clIIRCascade::~clIIRCascade()
{
    Uninitialize();
}

void clIIRCascade::Uninitialize()
{
    for (clDSPOp *pSection : Sections)
        delete pSection;
    Sections.clear();
    lSectionCount = 0;
    bInitialized = false;
}

void clIIRCascade::Initialize(const double *dpCoeffs, int32_t lSections)
{
    Uninitialize();
    if (lSections < 1) {
        bInitialized = true;
        return;
    }
    Sections.reserve(static_cast<size_t>(lSections));
    for (int32_t i = 0; i < lSections; i++) {
        std::unique_ptr<clDSPOp> Section(dspop_new());
        Section->IIRInitialize(dpCoeffs + 5 * static_cast<int64_t>(i));
        Sections.push_back(Section.release());
    }
    lSectionCount = lSections;
    bInitialized = true;
}

void clIIRCascade::Process(double *dpData, int32_t lCount)
{
    if (!bInitialized) throw std::runtime_error("clIIRCascade::Process(): !bInitialized");
    for (clDSPOp *pSection : Sections)
        pSection->IIRFilterBiquad(dpData, lCount);
}

void clIIRCascade::Reset()
{
    for (clDSPOp *pSection : Sections)
        pSection->IIRReset();
}
