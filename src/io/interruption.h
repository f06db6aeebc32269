// Long work asks this between pieces, so an interrupt ends the run within moments.
#pragma once

namespace zorvane {

class interruption {
  public:
    virtual ~interruption() = default;
    virtual bool requested() const = 0;
};

// For runs nobody can interrupt (tests, fuzzing).
class never_interrupted final : public interruption {
  public:
    bool requested() const override { return false; }
};

}  // namespace zorvane
