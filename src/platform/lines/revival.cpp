/*
 * Moves a line between up, down and proving, and works out when the next step falls due. died()
 * and failed() set the next try, trying() withdraws it while an attempt runs, and reopened()
 * starts the proving time that proven() ends.
 */
#include "platform/lines/revival.h"

#include <algorithm>

LineEvent Revival::step(LineEventKind kind, const std::string& why) const
{
    LineEvent e;
    e.kind = kind;
    e.retry = retry_;
    e.retry_ms = retry_ == LineRetry::after ? delay_ms_ : 0;
    e.detail = why;
    return e;
}

void Revival::next_try(long long now, bool grow)
{
    if (!tries()) {
        next_try_ = -1;
        return;
    }
    // Repeated failures under `after` wait 1000, 2000, 4000, 8000, 16000 and then 30000 ms, the
    // cap on 32000.
    if (retry_ == LineRetry::watch)
        delay_ms_ = LOOK_MS;
    else
        delay_ms_ = grow && delay_ms_ > 0 ? std::min(delay_ms_ * 2, LONGEST_MS) : FIRST_MS;
    next_try_ = now + delay_ms_;
}

LineEvent Revival::died(long long now, const std::string& why)
{
    // A line that had not proved itself is one more failed try: the interval grows.
    const bool proving = state_ == State::proving;
    state_ = State::down;
    next_try(now, proving);
    last_told_ = why;
    return step(proving ? LineEventKind::failed : LineEventKind::lost, why);
}

bool Revival::due(long long now) const
{
    return state_ == State::down && next_try_ >= 0 && now >= next_try_;
}

void Revival::trying()
{
    next_try_ = -1;
}

void Revival::hurry(long long now)
{
    if (state_ != State::down || next_try_ < 0)
        return;
    next_try_ = now;
    delay_ms_ = 0;  // the next failure waits the first interval
}

bool Revival::failed(long long now, const std::string& why, LineEvent& tell)
{
    state_ = State::down;
    next_try(now, true);
    // The next look is already set by now, so only the telling is suppressed.
    if (retry_ == LineRetry::watch && why == last_told_)
        return false;
    last_told_ = why;
    tell = step(LineEventKind::failed, why);
    return true;
}

void Revival::reopened(long long now)
{
    state_ = State::proving;
    next_try_ = -1;
    // `delay_ms_` is kept, so that a death while proving doubles it instead of starting over.
    proving_until_ = now + PROVE_MS;
}

bool Revival::proven(long long now, LineEvent& tell)
{
    if (state_ != State::proving || now < proving_until_)
        return false;
    state_ = State::up;
    last_told_.clear();
    tell = step(LineEventKind::back, std::string());
    tell.retry_ms = 0;
    return true;
}

long long Revival::wait_ms(long long now) const
{
    // A moment already past gives 0, as a negative result would be taken for never.
    if (state_ == State::proving)
        return std::max(proving_until_ - now, 0LL);
    if (state_ == State::down && next_try_ >= 0)
        return std::max(next_try_ - now, 0LL);
    return -1;
}
