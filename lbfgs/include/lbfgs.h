// Limited-memory BFGS minimiser with More-Thuente and backtracking line searches.
#ifndef LBFGS_H
#define LBFGS_H


#endif
