#pragma once

// When a sensor counts as not answering: --fail-after K polls in a row
// that got no answer. The broker's status topics and the page, status and
// metrics of --http use this one rule, so they never disagree.
namespace ph::cli {

// What one poll says of its sensor: it answered (an exception reply is an
// answer too), it did not, or it was not asked at all (a skipped tick
// says nothing of the sensor).
enum class SensorReply { Answered, NoAnswer, NotAsked };

struct AnswerStreak {
    int failures = 0;  // polls in a row without an answer

    void add(SensorReply r) {
        if (r == SensorReply::NoAnswer) ++failures;
        else if (r == SensorReply::Answered) failures = 0;
    }
    bool notAnswering(int failAfter) const { return failures >= failAfter; }
};

}  // namespace ph::cli
