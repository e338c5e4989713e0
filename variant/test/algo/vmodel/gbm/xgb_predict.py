# Predictions of an XGBoost JSON model by python3-xgboost: model, data CSV
# (numbers or "nan"), output CSV of one row of probabilities per data row.
import sys

import numpy as np
import xgboost as xgb

model, data, out = sys.argv[1:4]
booster = xgb.Booster()
booster.load_model(model)
x = np.loadtxt(data, delimiter=",", ndmin=2)
p = booster.predict(xgb.DMatrix(x, missing=np.nan))
np.savetxt(out, p.reshape(len(x), -1), fmt="%.17g", delimiter=",")
