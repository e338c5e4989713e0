// Kernel change-point segmentation of one contig's points: a Gaussian kernel
// mapped to low-rank features (Nystroem, at most 100 subsample points drawn
// with a fixed seed), sliding window costs in feature space, candidate change
// points from the persistence of the change statistic's minima, and backward
// elimination with a penalised score. Linear in the number of points.
#pragma once

#include <cstdint>
#include <vector>

// Singular value decomposition through LAPACK's dgesvd; the arrays are
// LAPACK's column-major layout with leading dimension ld.
class svd {
public:
    svd() = default;
    virtual ~svd();
    svd(const svd&) = delete;
    svd& operator=(const svd&) = delete;

    // matrix is rows x cols, column-major with leading dimension rows. Job
    // letters 'S' (thin factor) or 'N' (none); any other letter returns false
    // before anything is computed. Without copyInput the matrix is destroyed.
    // True when LAPACK reports success.
    bool compute(double* matrix, int rows, int cols, char jobU, char jobVt, bool copyInput);

    int rows = 0, cols = 0, ld = 0;
    double* s = nullptr;    // min(rows, cols) singular values, descending
    double* u = nullptr;    // rows x min(rows, cols) when jobU is 'S'
    double* vt = nullptr;   // min(rows, cols) x cols when jobVt is 'S'

private:
    void release();
};

template <class Point>
class KernelSegmentation {
public:
    struct Segment {
        int begin, end;   // [begin, end) of point indices
        double cost;
    };

    // Segments points; afterwards segments holds the result. Throws
    // RuntimeError when the reduced kernel matrix cannot be decomposed.
    void computeSegments(const std::vector<Point>& input);
    // The cost of the cyclic range [a, b) (b == a: all points).
    double windowCost(int a, int b) const;
    void findCandidates();
    void selectChangepoints();

    virtual double kernel(const Point& x, const Point& y) const { return 0; }

    std::vector<Point> points;
    std::vector<std::vector<double>> features;
    std::vector<double> featureNorms;
    uint64_t randomState = 0;
    int seed = 1216;
    int numPoints = 0;
    int maxDimension = 100;
    int dimension = 0;
    int windowSize = 50;
    int maxChangepoints = 10;
    double linearPenalty = 1.0, logLinearPenalty = 1.0;
    std::vector<int> changepoints;   // a change point c ends a segment after point c
    std::vector<Segment> segments;
};
