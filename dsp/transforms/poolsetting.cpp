// The one reader of the DSP_USE_THREADPOOLS setting.
#include "dsp/transforms/poolsetting.h"

#include "foundation/environment.h"
#include "foundation/text.h"

bool dsp_threadpools_setting(int32_t *lpValue)
{
    const clString strValue = clEnvironment::GetValue("DSP_USE_THREADPOOLS");
    if (strValue.IsEmpty()) return false;
    *lpValue = strValue.ToInt();
    return true;
}
