#pragma once

namespace ph {

// The boxes of the window a reply can write, by what they show.
enum class Box {
    Value0,      // txtValue(0): pH
    Value1,      // txtValue(1): raw voltage
    Value2,      // txtValue(2): analysis voltage
    Value3,      // txtValue(3): never visible
    SetValueH,   // txtsetValueH: alkaline-point voltage
    SetValueL,   // txtsetValueL: acidic-point voltage
    SetValue0,   // txtsetValue(0): scaling coefficient
    SetValue1,   // txtsetValue(1): voltage at pH 0
    SetValue2,   // txtsetValue(2): pH offset
    SetID0,      // txtSetID(0): current address
    StationID,   // txtStationID
};

}  // namespace ph
