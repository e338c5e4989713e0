// The settings of the VarCal stage that every Gaussian mixture copies whole
// at construction (VarCal::Param); each field comes from the stage option of
// the same name.
#pragma once

struct VarCalParam {
    double shrinkage = 1.0;      // prior precision scale of the means (beta0)
    double dirichlet = 0.001;    // prior concentration of the weights (alpha0)
    double prior_counts = 20.0;  // prior Wishart degrees of freedom (nu0)
    double max_mq = 0.0;         // above 0: MQ is logit-transformed against it
    int max_gaussians = 8;       // 4 for INDEL unless given
    int max_neg_gaussians = 2;
    int kmeans_iter = 100;
    int max_iter = 150;
    int min_iter = 2;
    int min_training_variants = 1000;
    int iter_for_marginal = 20;      // draws per missing annotation
    int iter_for_marginal_mode = 0;  // 0: one annotation at a time; else all at once
    double std_thresh = 10.0;        // outlier bound in standard deviations
    double prob_tol = 0.002;         // convergence bound on the weight change
    double min_accept_lod = -2000.0;
    double bad_lod_thresh = -5.0;
    int consistent = 0;              // evaluate in order on the model's own generator
    int partsize = 131072;           // data per pool task
    int debug = 0;
};
