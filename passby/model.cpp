// SPDX-License-Identifier: GPL-3.0-or-later
#include "model.h"

#include "analysis/room.h"
#include "concurrency/two_halves.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_multifit_nlinear.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>

namespace passby {

namespace {

// GSL's error handler is one for the process, and its default aborts it. Every GSL call here checks
// the status it returns, so the handler is switched off once, for the whole process, before the
// first fit, and never switched back: fits on several threads never see it change.
void gslStatusesOnly()
{
    static std::once_flag once;
    std::call_once(once, [] { gsl_set_error_handler_off(); });
}

// What a GSL allocation gave: null (with the handler off, GSL's way of saying that memory ran
// short) is std::bad_alloc.
template <class T>
T* gslAllocated(T* p)
{
    if (!p)
        throw std::bad_alloc();
    return p;
}

constexpr int PathParameters = 4; // f0 of line 0, v, d, t0; then the other lines' f0
constexpr int Spare = 4;          // points beyond the parameters' count a fit needs (eight for one line)
constexpr double Uninformed = 100.0; // times the whole fit's variance of the speed beyond which what is left
                                     // when a group is out tells nothing of the group (a tenth of its
                                     // information: ten times its sigma)
constexpr int FrameTaps = 6;   // points of the Hann-weighted mean over a frame

// Hann weights of the taps of a frame's mean, summing to one.
const std::array<double, FrameTaps>& taps()
{
    static const auto w = [] {
        std::array<double, FrameTaps> w{};
        double total = 0.0;
        for (int i = 0; i < FrameTaps; ++i) {
            const double s = std::sin(std::numbers::pi * (i + 0.5) / FrameTaps);
            w[i] = s * s;
            total += w[i];
        }
        for (double& x : w)
            x /= total;
        return w;
    }();
    return w;
}

struct Problem {
    std::span<const Observation> obs;
    const std::vector<int>* use;
    double c;
    int lines;
    std::vector<double> roots;  // sqrt of each used point's weight
    std::vector<Curve> curves;  // each line's curve at the parameters being evaluated
    double held = -1.0;         // m, the closest distance held (not fitted) where not negative
};

// Index of line l's emitted frequency among the parameters.
int f0Index(int line) { return line == 0 ? 0 : PathParameters - 1 + line; }

int parameters(int lines) { return PathParameters - 1 + std::max(lines, 1); }

bool physical(const Curve& k, double c)
{
    return std::abs(k.v) < 0.98 * c && std::isfinite(k.f0) && std::isfinite(k.d) && std::isfinite(k.t0);
}

Curve curveOf(const gsl_vector* x, int line = 0)
{
    return {gsl_vector_get(x, f0Index(line)), gsl_vector_get(x, 1), gsl_vector_get(x, 2), gsl_vector_get(x, 3)};
}

bool physicalAll(const gsl_vector* x, double c)
{
    for (std::size_t i = 0; i < x->size; ++i)
        if (!std::isfinite(gsl_vector_get(x, i)))
            return false;
    return physical(curveOf(x), c);
}

// Each line's curve at the parameters x, read once per evaluation instead of once per point.
void readCurves(const gsl_vector* x, Problem& p)
{
    p.curves.resize(std::max(p.lines, 1));
    for (int l = 0; l < static_cast<int>(p.curves.size()); ++l) {
        p.curves[l] = curveOf(x, l);
        if (p.held >= 0.0)
            p.curves[l].d = p.held;
    }
}

Curve lineCurveOf(const gsl_vector* x, const Problem& p, int line)
{
    return line >= 0 && line < static_cast<int>(p.curves.size()) ? p.curves[line] : curveOf(x, line);
}

int residuals(const gsl_vector* x, void* params, gsl_vector* f)
{
    auto* p = static_cast<Problem*>(params);
    const bool valid = physicalAll(x, p->c);
    readCurves(x, *p);
    for (std::size_t i = 0; i < p->use->size(); ++i) {
        const Observation& o = p->obs[(*p->use)[i]];
        // Outside the physical range the step is rejected by a large residual.
        f->data[i * f->stride] = valid ? p->roots[i] * (frameMean(lineCurveOf(x, *p, o.line), p->c, o.centre, o.duration) - o.frequency) : 1e6;
    }
    return GSL_SUCCESS;
}

int jacobian(const gsl_vector* x, void* params, gsl_matrix* J)
{
    auto* p = static_cast<Problem*>(params);
    const bool valid = physicalAll(x, p->c);
    readCurves(x, *p);
    gsl_matrix_set_zero(J);
    for (std::size_t i = 0; i < p->use->size(); ++i) {
        const Observation& o = p->obs[(*p->use)[i]];
        std::array<double, 4> g{};
        if (valid)
            frameMeanGradient(lineCurveOf(x, *p, o.line), p->c, o.centre, o.duration, g);
        const double root = p->roots[i];
        double* row = J->data + i * J->tda;
        gsl_matrix_set(J, i, f0Index(o.line), root * g[0]);
        for (int j = 1; j < PathParameters; ++j)
            row[j] = root * g[j];
        if (p->held >= 0.0)
            row[2] = 0.0;
    }
    return GSL_SUCCESS;
}

struct Solved {
    Curve curve;
    std::vector<double> f0s;
    double cost = 0.0;
    double sigmaV = 0.0;
};

// One fit from `start` (the path; line 0's f0) and the other lines' frequencies `f0s` (from line 1 on).
std::optional<Solved> solve(std::span<const Observation> obs, const std::vector<int>& use, const Curve& start,
                            std::span<const double> others, double c, int lines, double held)
{
    const std::size_t n = use.size();
    const int count = parameters(lines);
    Problem problem{obs, &use, c, lines, {}, {}, held};
    problem.roots.reserve(n);
    for (int i : use)
        problem.roots.push_back(std::sqrt(obs[i].weight));
    gsl_multifit_nlinear_fdf fdf{};
    fdf.f = residuals;
    fdf.df = jacobian;
    fdf.fvv = nullptr;
    fdf.n = n;
    fdf.p = count;
    fdf.params = &problem;
    gsl_multifit_nlinear_parameters fp = gsl_multifit_nlinear_default_parameters();
    // The steps from the normal equations: with a handful of parameters, scaled, they solve as
    // closely as a QR factorisation of the Jacobian, at a fraction of its cost.
    fp.solver = gsl_multifit_nlinear_solver_cholesky;
    if (n < static_cast<std::size_t>(count))
        return std::nullopt;
    const std::unique_ptr<gsl_multifit_nlinear_workspace, decltype(&gsl_multifit_nlinear_free)> work(
        gslAllocated(gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &fp, n, count)), &gsl_multifit_nlinear_free);
    gsl_multifit_nlinear_workspace* w = work.get();
    std::vector<double> x0 = {start.f0, start.v, held >= 0.0 ? held : start.d, start.t0};
    for (int l = 1; l < lines; ++l)
        x0.push_back(others[l - 1]);
    gsl_vector_view xv = gsl_vector_view_array(x0.data(), count);
    std::optional<Solved> out;
    int info = 0;
    if (gsl_multifit_nlinear_init(&xv.vector, &fdf, w) == GSL_SUCCESS
        && gsl_multifit_nlinear_driver(200, 1e-10, 1e-10, 0.0, nullptr, nullptr, &info, w) == GSL_SUCCESS) {
        const gsl_vector* x = gsl_multifit_nlinear_position(w);
        const gsl_vector* r = gsl_multifit_nlinear_residual(w);
        double chi2 = 0.0;
        gsl_blas_ddot(r, r, &chi2);
        const std::unique_ptr<gsl_matrix, decltype(&gsl_matrix_free)> covariance(gslAllocated(gsl_matrix_alloc(count, count)),
                                                                                &gsl_matrix_free);
        gsl_matrix* cov = covariance.get();
        // The covariance copies the Jacobian and factorises it on memory of its own, whose
        // allocation GSL does not check: room for it, and for the fit beside this one (with a page
        // for each of its allocations, as a thread without an arena of its own takes them).
        sa::ensureRoom(2 * sizeof(double) * (n + 8) * static_cast<std::size_t>(count + 8) + (64 << 10));
        // A held distance's column is zero: left out of the covariance.
        if (gsl_multifit_nlinear_covar(gsl_multifit_nlinear_jac(w), held >= 0.0 ? 1e-12 : 0.0, cov) == GSL_SUCCESS) {
            const double scale = chi2 / static_cast<double>(n - count + (held >= 0.0));
            Solved s;
            s.curve = {gsl_vector_get(x, 0), std::abs(gsl_vector_get(x, 1)), held >= 0.0 ? held : std::abs(gsl_vector_get(x, 2)),
                       gsl_vector_get(x, 3)};
            for (int l = 0; l < lines; ++l)
                s.f0s.push_back(gsl_vector_get(x, f0Index(l)));
            s.cost = chi2;
            s.sigmaV = std::sqrt(std::max(0.0, gsl_matrix_get(cov, 1, 1) * scale));
            if (std::isfinite(s.cost) && std::isfinite(s.sigmaV) && std::abs(s.curve.v) < 0.98 * c)
                out = s;
        }
    }
    return out;
}

// The curve's terms that stay the same along it.
struct Terms {
    double f0, v, d, t0, c, v2, c2, d2;
    Terms(const Curve& k, double c) : f0(k.f0), v(k.v), d(k.d), t0(k.t0), c(c), v2(k.v * k.v), c2(c * c), d2(k.d * k.d) {}
};

// Emission time u relative to t0 of the sound heard at t, and the distance r then, from
// t = tau + r(tau)/c, the root with tau <= t, written without cancellation on either side of the
// pass. Both sides are computed and one is taken, without a branch: so the taps of a frame go
// through the vector unit side by side (the side not taken may divide by zero; nothing traps).
inline void emission(const Terms& k, double t, double& u, double& r)
{
    const double s = t - k.t0;
    const double root = std::sqrt(k.c2 * k.v2 * s * s + k.d2 * (k.c2 - k.v2));
    const double after = (k.c2 * s * s - k.d2) / (k.c2 * s + root);
    const double before = (k.c2 * s - root) / (k.c2 - k.v2);
    u = s > 0.0 ? after : before;
    r = std::sqrt(k.d2 + k.v2 * u * u);
}

// The heard frequency of the sound emitted at u with the source r away.
inline double heardFrom(const Terms& k, double u, double r)
{
    // v cos(theta) = -v^2 u / r: the velocity's component towards the microphone.
    const double f = k.f0 * k.c / (k.c + k.v2 * u / r);
    return r > 0.0 ? f : k.f0;
}

inline double heardAt(const Terms& k, double t)
{
    double u, r;
    emission(k, t, u, r);
    return heardFrom(k, u, r);
}

// The heard frequency's partial derivatives by f0, v, d and t0 where the sound was emitted at u with
// the source r away.
inline void gradientAt(const Terms& k, double u, double r, double& df0, double& dv, double& dd, double& dt0)
{
    // F(u) = u + r(u)/c - s = 0 fixes u; its partial derivatives give those of u by implicit differentiation.
    const double Fu = 1.0 + k.v2 * u / (r * k.c);
    const double duv = -(k.v * u * u / (r * k.c)) / Fu;
    const double dud = -(k.d / (r * k.c)) / Fu;
    const double dut0 = -1.0 / Fu;
    // g = v^2 u / r, the heard frequency is f0 c / (c + g).
    const double g = k.v2 * u / r;
    const double r3 = r * r * r;
    const double dgu = k.v2 * k.d2 / r3;
    const double dgv = k.v * u * (2.0 * k.d2 + k.v2 * u * u) / r3 + dgu * duv;
    const double dgd = -k.v2 * u * k.d / r3 + dgu * dud;
    const double dgt0 = dgu * dut0;
    const double q = k.c / (k.c + g);
    const double dfg = -k.f0 * q / (k.c + g);
    const bool away = r > 0.0; // at r = 0: the emitted frequency, moved by f0 only
    df0 = away ? q : 1.0;
    dv = away ? dfg * dgv : 0.0;
    dd = away ? dfg * dgd : 0.0;
    dt0 = away ? dfg * dgt0 : 0.0;
}

// The taps' times within a frame.
inline double tapTime(int i, double centre, double duration)
{
    return centre + ((i + 0.5) / FrameTaps - 0.5) * duration;
}

// The emissions of all a frame's taps, in a loop of their own: the frequencies or derivatives after
// them then go through the vector unit two taps at a time, where one loop over both goes a tap at a
// time.
inline void tapEmissions(const Terms& k, double centre, double duration, double (&u)[FrameTaps], double (&r)[FrameTaps])
{
    for (int i = 0; i < FrameTaps; ++i)
        emission(k, tapTime(i, centre, duration), u[i], r[i]);
}

} // namespace

double heard(const Curve& k, double c, double t) { return heardAt(Terms(k, c), t); }

void heardGradient(const Curve& k, double c, double t, std::array<double, 4>& gradient)
{
    const Terms terms(k, c);
    double u, r;
    emission(terms, t, u, r);
    gradientAt(terms, u, r, gradient[0], gradient[1], gradient[2], gradient[3]);
}

// The taps are computed side by side first and summed in their order after, as one at a time
// would sum them.
double frameMean(const Curve& curve, double c, double centre, double duration)
{
    const Terms k(curve, c);
    double u[FrameTaps], r[FrameTaps];
    tapEmissions(k, centre, duration, u, r);
    double h[FrameTaps];
    for (int i = 0; i < FrameTaps; ++i)
        h[i] = heardFrom(k, u[i], r[i]);
    const auto& w = taps();
    double sum = 0.0;
    for (int i = 0; i < FrameTaps; ++i)
        sum += w[i] * h[i];
    return sum;
}

void frameMeanGradient(const Curve& curve, double c, double centre, double duration, std::array<double, 4>& gradient)
{
    const Terms k(curve, c);
    double u[FrameTaps], r[FrameTaps];
    tapEmissions(k, centre, duration, u, r);
    double g[4][FrameTaps];
    for (int i = 0; i < FrameTaps; ++i)
        gradientAt(k, u[i], r[i], g[0][i], g[1][i], g[2][i], g[3][i]);
    const auto& w = taps();
    gradient.fill(0.0);
    for (int i = 0; i < FrameTaps; ++i)
        for (int p = 0; p < 4; ++p)
            gradient[p] += w[i] * g[p][i];
}

void relativeWeights(std::span<Observation> observations)
{
    double sum = 0.0;
    for (const Observation& o : observations)
        sum += o.weight;
    if (!(sum > 0.0))
        return;
    for (Observation& o : observations)
        o.weight *= static_cast<double>(observations.size()) / sum;
}

std::optional<Fit> fitCurve(std::span<const Observation> observations, std::span<const Curve> starts, double c,
                            FitFailure& failure, concurrency::Helper* helper)
{
    const double none[1] = {0.0};
    return fitLines(observations, 1, starts, std::span<const double>(none, 0), c, failure, helper);
}

std::optional<Fit> fitLines(std::span<const Observation> observations, int lines, std::span<const Curve> starts,
                            std::span<const double> f0s, double c, FitFailure& failure, concurrency::Helper* helper,
                            int rounds, double heldDistance)
{
    lines = std::max(lines, 1);
    const int minPoints = parameters(lines) + Spare;
    // The other lines' starting frequencies; line 0's comes with each start.
    const std::vector<double> others(f0s.size() > 1 ? f0s.begin() + 1 : f0s.end(), f0s.end());
    std::vector<Curve> from(starts.begin(), starts.end());
    if (!f0s.empty())
        for (Curve& k : from)
            k.f0 = f0s[0];
    auto lineCurve = [&](const Fit& f, int line) {
        Curve k = f.curve;
        k.f0 = f.f0s[line];
        return k;
    };
    std::vector<int> use(observations.size());
    for (std::size_t i = 0; i < use.size(); ++i)
        use[i] = static_cast<int>(i);
    gslStatusesOnly();
    std::optional<Fit> fit;
    failure = FitFailure::NoConvergence;
    for (int round = 0; round < rounds; ++round) {
        if (static_cast<int>(use.size()) < minPoints) {
            failure = FitFailure::TooFew;
            fit.reset();
            break;
        }
        std::optional<Solved> best;
        if (!fit) {
            // The starts are solved side by side, each core taking the next (their fits take
            // unequal times); the best is taken in their order, as one after the other would.
            std::vector<std::optional<Solved>> solved(from.size());
            const auto solveOne = [&](int i) { solved[i] = solve(observations, use, from[i], others, c, lines, heldDistance); };
            if (helper && from.size() > 1)
                concurrency::eachOnTwo(*helper, static_cast<int>(from.size()), solveOne);
            else
                for (int i = 0; i < static_cast<int>(from.size()); ++i)
                    solveOne(i);
            for (const auto& s : solved)
                if (s && (!best || s->cost < best->cost))
                    best = s;
        } else {
            const std::vector<double> again(fit->f0s.begin() + 1, fit->f0s.end());
            best = solve(observations, use, fit->curve, again, c, lines, heldDistance); // later rounds start from the previous round's fit
        }
        if (!best) {
            fit.reset();
            break;
        }
        Fit f;
        f.curve = best->curve;
        f.f0s = best->f0s;
        f.sigmaV = best->sigmaV;
        f.rms = std::sqrt(best->cost / static_cast<double>(use.size()));
        f.used = use;
        fit = f;
        // Robust sigma from the median absolute residual; keep points within four of it.
        std::vector<double> res;
        for (int i : use)
            res.push_back(std::sqrt(observations[i].weight)
                          * std::abs(frameMean(lineCurve(f, observations[i].line), c, observations[i].centre, observations[i].duration)
                                     - observations[i].frequency));
        std::vector<double> sorted = res;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double limit = 4.0 * 1.4826 * sorted[sorted.size() / 2] + 1e-9;
        std::vector<int> kept;
        for (std::size_t i = 0; i < use.size(); ++i)
            if (res[i] <= limit)
                kept.push_back(use[i]);
        if (kept.size() == use.size())
            break;
        use = std::move(kept);
    }
    return fit;
}

std::vector<std::optional<double>> speedsWithout(std::span<const Observation> observations, const Fit& fit, double c,
                                                 std::span<const int> group, int groups)
{
    const int lines = static_cast<int>(std::max<std::size_t>(fit.f0s.size(), 1));
    const int p = parameters(lines);
    // Per group: J_g^T J_g and J_g^T r_g; and their sums over all points.
    std::vector<std::vector<double>> normal(groups + 1, std::vector<double>(p * p, 0.0));
    std::vector<std::vector<double>> gradient(groups + 1, std::vector<double>(p, 0.0));
    std::vector<double> row(p);
    for (std::size_t k = 0; k < fit.used.size(); ++k) {
        const Observation& o = observations[fit.used[k]];
        Curve curve = fit.curve;
        curve.f0 = fit.f0s.empty() ? curve.f0 : fit.f0s[o.line];
        std::array<double, 4> g{};
        frameMeanGradient(curve, c, o.centre, o.duration, g);
        const double root = std::sqrt(o.weight);
        std::fill(row.begin(), row.end(), 0.0);
        row[f0Index(o.line)] = root * g[0];
        for (int j = 1; j < PathParameters; ++j)
            row[j] = root * g[j];
        const double r = root * (frameMean(curve, c, o.centre, o.duration) - o.frequency);
        for (const int at : {group[k], groups})
            for (int i = 0; i < p; ++i) {
                gradient[at][i] += row[i] * r;
                for (int j = 0; j < p; ++j)
                    normal[at][i * p + j] += row[i] * row[j];
            }
    }
    gslStatusesOnly();
    std::vector<std::optional<double>> speeds(groups);
    std::vector<double> a(p * p), b(p);
    // The variance of the speed the normal equations `a` (decomposed in place) give, up to the scale
    // of the residuals; nullopt where they do not decompose.
    const auto speedVariance = [&](gsl_matrix* decomposed) -> std::optional<double> {
        std::vector<double> unit(p, 0.0);
        unit[1] = 1.0;
        gsl_vector_view u = gsl_vector_view_array(unit.data(), p);
        if (gsl_linalg_cholesky_svx(decomposed, &u.vector) != GSL_SUCCESS)
            return std::nullopt;
        return unit[1];
    };
    std::optional<double> wholeVariance;
    {
        std::vector<double> whole = normal[groups];
        gsl_matrix_view m = gsl_matrix_view_array(whole.data(), p, p);
        if (gsl_linalg_cholesky_decomp1(&m.matrix) == GSL_SUCCESS)
            wholeVariance = speedVariance(&m.matrix);
    }
    for (int g = 0; g < groups; ++g) {
        // The rest's normal equations: (J^T J - J_g^T J_g) step = -(J^T r - J_g^T r_g).
        for (int i = 0; i < p * p; ++i)
            a[i] = normal[groups][i] - normal[g][i];
        for (int i = 0; i < p; ++i)
            b[i] = -(gradient[groups][i] - gradient[g][i]);
        // A line left with no points has no frequency to fit: its parameter stays.
        for (int i = 0; i < p; ++i)
            if (!(a[i * p + i] > 1e-12 * normal[groups][i * p + i])) {
                for (int j = 0; j < p; ++j)
                    a[i * p + j] = a[j * p + i] = 0.0;
                a[i * p + i] = 1.0;
                b[i] = 0.0;
            }
        gsl_matrix_view m = gsl_matrix_view_array(a.data(), p, p);
        gsl_vector_view v = gsl_vector_view_array(b.data(), p);
        const std::unique_ptr<gsl_vector, decltype(&gsl_vector_free)> solved(gslAllocated(gsl_vector_alloc(p)), &gsl_vector_free);
        gsl_vector* step = solved.get();
        if (gsl_linalg_cholesky_decomp1(&m.matrix) == GSL_SUCCESS
            && gsl_linalg_cholesky_solve(&m.matrix, &v.vector, step) == GSL_SUCCESS) {
            const double speed = fit.curve.v + gsl_vector_get(step, 1);
            // A rest that knows the speed far less well than all the points (the weak overtones left
            // when the strong tone is out) is no test of the group: its one step from the whole fit
            // may land anywhere.
            const std::optional<double> variance = speedVariance(&m.matrix);
            const bool informed = wholeVariance && variance && *variance <= Uninformed * *wholeVariance;
            if (std::isfinite(speed) && informed)
                speeds[g] = speed;
        }
    }
    return speeds;
}

double correlated(std::span<const Observation> observations, const Fit& f, double c)
{
    constexpr double MostRho = 0.9;
    std::vector<std::pair<int, double>> previous(f.f0s.size(), {-1, 0.0});
    double product = 0.0, square = 0.0;
    std::vector<int> order = f.used;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return observations[a].centre < observations[b].centre; });
    for (int i : order) {
        const Observation& x = observations[i];
        Curve k = f.curve;
        k.f0 = f.f0s.empty() ? k.f0 : f.f0s[x.line];
        const double r = x.frequency - frameMean(k, c, x.centre, x.duration);
        square += r * r;
        if (previous[x.line].first >= 0)
            product += r * previous[x.line].second;
        previous[x.line] = {i, r};
    }
    const double rho = square > 0.0 ? std::clamp(product / square, 0.0, MostRho) : 0.0;
    return std::sqrt((1.0 + rho) / (1.0 - rho));
}

double jackknifeSpread(const std::vector<std::optional<double>>& speeds, std::size_t least)
{
    std::vector<double> given;
    for (const auto& v : speeds)
        if (v)
            given.push_back(*v);
    if (given.size() < std::max<std::size_t>(least, 2))
        return 0.0;
    const double n = static_cast<double>(given.size());
    double mean = 0.0;
    for (double v : given)
        mean += v / n;
    double square = 0.0;
    for (double v : given)
        square += (v - mean) * (v - mean);
    return std::sqrt((n - 1.0) / n * square);
}

} // namespace passby
