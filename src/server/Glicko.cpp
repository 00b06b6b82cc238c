// Glicko-2: a player's rating, its deviation (how unsure it is) and its volatility
// (how erratic the player is), updated once per rating period from the games of
// that period. Each rated match is a period of its own for both players.
#include <algorithm>
#include <cmath>

#include "server/Server.h"

namespace {

constexpr double Scale = 173.7178;    // between the rating scale and Glicko-2's own
constexpr double Tau = 0.5;           // how far the volatility may move in one period
constexpr double Tolerance = 0.000001;
constexpr int MaxIterations = 100;    // the iteration converges in a handful; a bound all the same
constexpr double Pi = 3.14159265358979323846;

double G(double phi)
{
    return 1.0 / std::sqrt(1.0 + 3.0 * phi * phi / (Pi * Pi));
}

double Expected(double mu, double muOpponent, double phiOpponent)
{
    return 1.0 / (1.0 + std::exp(-G(phiOpponent) * (mu - muOpponent)));
}

// The new volatility: the root of f by the Illinois variant of regula falsi.
double NewVolatility(double phi, double sigma, double v, double delta)
{
    const double a = std::log(sigma * sigma);
    const auto f = [&](double x) {
        const double ex = std::exp(x);
        const double d = phi * phi + v + ex;
        return ex * (delta * delta - phi * phi - v - ex) / (2.0 * d * d) - (x - a) / (Tau * Tau);
    };
    double A = a;
    double B = 0.0;
    if (delta * delta > phi * phi + v) {
        B = std::log(delta * delta - phi * phi - v);
    } else {
        int k = 1;
        while (f(a - k * Tau) < 0.0 && k < MaxIterations)
            ++k;
        B = a - k * Tau;
    }
    double fA = f(A);
    double fB = f(B);
    for (int i = 0; i < MaxIterations && std::fabs(B - A) > Tolerance; ++i) {
        const double C = A + (A - B) * fA / (fB - fA);
        const double fC = f(C);
        if (fC * fB <= 0.0) {
            A = B;
            fA = fB;
        } else {
            fA /= 2.0;
        }
        B = C;
        fB = fC;
    }
    return std::exp(A / 2.0);
}

}  // namespace

Rating RatePeriod(const Rating& player, const std::vector<RatedGame>& games)
{
    const double mu = (player.rating - 1500.0) / Scale;
    const double phi = player.deviation / Scale;
    if (games.empty()) {
        // Only the deviation grows, never past a new player's.
        const double grown = std::sqrt(phi * phi + player.volatility * player.volatility) * Scale;
        return {player.rating, std::min(grown, NewPlayerDeviation), player.volatility};
    }
    double inverseV = 0.0;
    double improvement = 0.0;  // the sum of g(φj)(sj − E)
    for (const RatedGame& game : games) {
        const double muJ = (game.opponent.rating - 1500.0) / Scale;
        const double phiJ = game.opponent.deviation / Scale;
        const double e = Expected(mu, muJ, phiJ);
        inverseV += G(phiJ) * G(phiJ) * e * (1.0 - e);
        improvement += G(phiJ) * (game.score - e);
    }
    const double v = 1.0 / inverseV;
    const double sigma = NewVolatility(phi, player.volatility, v, v * improvement);
    const double phiStar = std::sqrt(phi * phi + sigma * sigma);
    const double newPhi = 1.0 / std::sqrt(1.0 / (phiStar * phiStar) + 1.0 / v);
    const double newMu = mu + newPhi * newPhi * improvement;
    return {newMu * Scale + 1500.0, newPhi * Scale, sigma};
}

bool Provisional(const Rating& rating)
{
    return !(rating.deviation <= ProvisionalDeviation);  // a deviation not a number is no settled rating
}
