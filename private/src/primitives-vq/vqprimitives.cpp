// Registration of the video-quality primitives and their aliases with the primitives factory.
#include "vqprimitives.h"

#include "BLT/bltprimitive.h"
#include "CadenceDetection/cadencedetectionfilter.h"
#include "ColorManagement/colormanagementfilter.h"
#include "ColorspaceConverter/colorspaceconversionprimitive.h"
#include "Deinterlacer/deinterlacefilter.h"
#include "Deblocking/deblockingfilter.h"
#include "Denoise/denoisefilter.h"
#include "DetailEnhancement/detailenhancementfilter.h"
#include "DynamicContrast/dynamiccontrastfilter.h"
#include "EdgeEnhancement/edgeenhancementfilter.h"
#include "FalseContours/falsecontoursfilter.h"
#include "MosquitoNoise/mosquitonoisefilter.h"
#include "StillpixVer2/stillpixver2filter.h"
#include "framework/primitivesfactory.h"
#include "toolkit/computefilterprimitiveadapter.h"
#include "vqprograms.h"

namespace neb {

namespace {

struct PrimitiveRow {
    const wchar_t* name;
    NEBPrimitiveCreatorFunc creator;
};

// One row per primitive, in registration order. A filter that is added later puts its row at its
// place in this order: still-pix, cadence detection, deinterlace, deblocking, dynamic contrast,
// false contour removal, mosquito noise removal, denoise, colour management, detail enhancement,
// edge enhancement, then the colour-space converter and the blit.
const PrimitiveRow kPrimitives[] = {
    {L"Nebwork VQ-Filters|Still Pix Ver.2 Filter",
     &NEBCreateVQPrimitive<NEBComputeFilterPrimitiveAdapter<compute::StillpixVer2Filter>>},
    {L"Nebwork VQ-Filters|Cadence Detection Filter",
     &NEBCreateVQPrimitive<NEBComputeFilterPrimitiveAdapter<compute::CadenceDetectionFilter>>},
    {L"Nebwork VQ-Filters|Deinterlace Filter",
     &NEBCreateVQPrimitive<NEBComputeFilterPrimitiveAdapter<compute::DeinterlaceFilter>>},
    {L"Nebwork VQ-Filters|Deblocking Filter",
     &NEBCreateVQPrimitive<NEBComputeFilterPrimitiveAdapter<compute::DeblockingFilter>>},
    {L"Nebwork VQ-Filters|Dynamic Contrast Filter",
     &NEBCreateVQPrimitive<NEBComputeFilterPrimitiveAdapter<compute::DynamicContrastFilter>>},
    {L"Nebwork VQ-Filters|False Contour Removal Filter",
     &NEBCreateVQPrimitive<NEBComputeFilterPrimitiveAdapter<FalseContoursRemovalFilter>>},
    {L"Nebwork VQ-Filters|Mosquito Noise Removal Filter",
     &NEBCreateVQPrimitive<NEBComputeFilterPrimitiveAdapter<compute::MosquitoNoiseFilter>>},
    {L"Nebwork VQ-Filters|Denoise Filter", &NEBCreateVQPrimitive<NEBComputeFilterPrimitiveAdapter<compute::DenoiseFilter>>},
    {L"Nebwork VQ-Filters|Color Management Filter",
     &NEBCreateVQPrimitive<NEBComputeFilterPrimitiveAdapter<compute::NEBColorManagementFilter>>},
    {L"Nebwork VQ-Filters|Detail Enhance Filter",
     &NEBCreateVQPrimitive<NEBComputeFilterPrimitiveAdapter<compute::DetailEnhancementFilter>>},
    {L"Nebwork VQ-Filters|Edge Enhancement Filter",
     &NEBCreateVQPrimitive<NEBComputeFilterPrimitiveAdapter<compute::EdgeEnhancementFilter>>},
    {L"Nebwork VQ-Filters|Colorspace Converter Filter",
     &NEBCreateVQPrimitive<compute::NEBColorspaceConversionPrimitive>},
    {L"Nebwork VQ-Filters|BLT Filter", &NEBCreateVQPrimitive<BltPrimitive>},
};

struct AliasRow {
    const wchar_t* name;
    const wchar_t* alias;
};

// Every alias, in the order they are added, whether or not its primitive is registered yet.
const AliasRow kAliases[] = {
    {L"Nebwork VQ-Filters|Deinterlace Filter", L"Video Post-Processing|Deinterlace"},
    {L"Nebwork VQ-Filters|Deblocking Filter", L"Video Post-Processing|Deblocking"},
    {L"Nebwork VQ-Filters|Dynamic Contrast Filter", L"Video Post-Processing|Dynamic Contrast"},
    {L"Nebwork VQ-Filters|False Contour Removal Filter", L"Video Post-Processing|False Contour Filter"},
    {L"Nebwork VQ-Filters|Mosquito Noise Removal Filter", L"Video Post-Processing|Mosquito Noise"},
    {L"Nebwork VQ-Filters|Color Management Filter", L"Video Post-Processing|Color Management"},
    {L"Nebwork VQ-Filters|Denoise Filter", L"Video Post-Processing|Denoise"},
    {L"Nebwork VQ-Filters|Detail Enhance Filter", L"Video Post-Processing|Detail Enhance Filter"},
    {L"Nebwork VQ-Filters|Edge Enhancement Filter", L"Video Post-Processing|Edge Enhancement Filter"},
    {L"Nebwork VQ-Filters|Colorspace Converter Filter", L"Video Post-Processing|Colorspace Converter Filter"},
};

}  // namespace

NEB_ERROR RegisterVQPrimitives() {
    RegisterVQPrograms();
    // The factory is asked for anew at every step and its results are not looked at: a refused
    // registration leaves that name uncreatable, which the pipeline that asks for it skips.
    for (const PrimitiveRow& row : kPrimitives)
        (void)NEBPrimitivesFactory::Instance()->RegisterPrimitive(row.name, row.creator);
    for (const AliasRow& row : kAliases) (void)NEBPrimitivesFactory::Instance()->AddAlias(row.name, row.alias);
    return NEB_OK;
}

}  // namespace neb
