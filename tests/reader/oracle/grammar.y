/* The case-file grammar as a table-driven LALR(1) parser, with the
   precedence declarations of the language and the two range checks as its
   only actions. compare.cc runs it beside the hand-written reader: both
   must end every text alike (the same message on the same line). */
%{
#include <string>
#include "reader/lexer.h"
#include "reader/reader.h"
int yylex();
void yyerror(const char*);
void badrange();
extern veltran::lexer* L;
extern veltran::state* S;
%}
%union { float num; int code; }
%token STRING 257
%token <num> NUMBER 258
%token NE 259 LE 260 GE 261
%token ABSTRACTION 262 CASE 263 CHANGE 264 DEFINITION 265 END 266 EVALUATE 267 EXTRACT 268
%token FIELD 269 FROM 270 HD 271 INDEX 272 INSTANCE 273 INTRODUCTION 274 IS 275 LIST 276
%token LOCAL 277 MODIFICATION 278 NUMBERKW 279 OF 280 ON 281 PR 282 PREPROCESS 283 PROMPT 284
%token RANGE 285 REPAIR 286 RESELECT 287 RULE 288 STRINGKW 289 SIMILAR 290 SOLUTION 291
%token THEN 292 TL 293 TO 294 TYPE 295 UNDEFINED 296 WEIGHT 297 WHEN 298 IDENT 299
%token OR 301 AND 302 NOT 303
%right OR
%right AND
%precedence NOT
/* A test holds one relational operator by its form: no precedence needed. */
%left '+' '-'
%left '*' '/'
%precedence UMINUS
%right '^'
%%
casefile
  : introduction casedefinition indexdefinition modificationdefinition
    preprocessrules repairrules cases
  ;
introduction
  : INTRODUCTION IS textlines END ';'
  | %empty
  ;
textlines
  : STRING
  | STRING ',' textlines
  ;
casedefinition
  : CASE DEFINITION IS fielddefs END ';'
  ;
fielddefs
  : fielddef fielddefs
  | fielddef
  ;
fielddef
  : FIELD IDENT TYPE IS STRINGKW weightopt promptopt ';'
  | FIELD IDENT TYPE IS NUMBERKW weightopt promptopt ';'
  | FIELD IDENT TYPE IS symbolset weightopt promptopt ';'
  | FIELD IDENT TYPE IS LIST weightopt promptopt ';'
  ;
weightopt
  : WEIGHT IS NUMBER
  | %empty
  ;
promptopt
  : PROMPT IS listvalue
  | %empty
  ;
symbolset
  : '(' symbols ')'
  ;
symbols
  : IDENT
  | IDENT ',' symbols
  ;
indexdefinition
  : INDEX DEFINITION IS indexentries END ';'
  ;
indexentries
  : indexentry
  | indexentry indexentries
  ;
indexentry
  : INDEX ON IDENT ';'
  ;
modificationdefinition
  : MODIFICATION DEFINITION IS moddefs END ';'
  | %empty
  ;
moddefs
  : moddef moddefs
  | moddef
  ;
moddef
  : ABSTRACTION IDENT IS symbolset ';'
  | FIELD IDENT SIMILAR RANGE NUMBER TO NUMBER ';' { if ($7 < $5) badrange(); }
  | FIELD IDENT SIMILAR RANGE '-' NUMBER TO NUMBER ';'
  | FIELD IDENT SIMILAR RANGE '-' NUMBER TO '-' NUMBER ';' { if (-$6 > -$9) badrange(); }
  ;
preprocessrules
  : PREPROCESS RULE DEFINITION IS rules END ';'
  | %empty
  ;
repairrules
  : REPAIR RULE DEFINITION IS rules END ';'
  | %empty
  ;
localrepairrules
  : LOCAL REPAIR RULE DEFINITION IS rules
  | %empty
  ;
rules
  : rule
  | rule rules
  ;
rule
  : REPAIR RULE IDENT IS WHEN condition THEN actions END ';'
  ;
condition
  : condition OR condition
  | condition AND condition
  | '(' condition ')'
  | NOT condition
  | test
  ;
test
  : IDENT IS IDENT
  | expr relop expr
  | IDENT IS STRING
  | IDENT IS listvalue
  | listaccess IS IDENT
  | listaccess relop expr
  | listaccess IS STRING
  | listaccess IS listvalue
  | IDENT IS UNDEFINED
  ;
relop
  : '='
  | NE
  | '<'
  | '>'
  | LE
  | GE
  ;
actions
  : action
  | action actions
  ;
action
  : CHANGE IDENT TO IDENT ';'
  | EVALUATE IDENT TO expr ';'
  | CHANGE IDENT TO STRING ';'
  | CHANGE IDENT TO listvalue ';'
  | CHANGE listaccess TO IDENT ';'
  | EVALUATE listaccess TO expr ';'
  | CHANGE listaccess TO STRING ';'
  | CHANGE listaccess TO listvalue ';'
  | CHANGE IDENT TO UNDEFINED ';'
  | CHANGE IDENT EXTRACT IDENT FROM IDENT ';'
  | REPAIR ';'
  | RESELECT ';'
  | PR '(' listvalue ')' ';'
  | CHANGE WEIGHT OF IDENT TO NUMBER ';'
  ;
listaccess
  : HD '(' listoperand ')'
  | TL '(' listoperand ')'
  ;
listoperand
  : listaccess
  | IDENT
  ;
expr
  : expr '+' expr
  | expr '-' expr
  | expr '*' expr
  | expr '/' expr
  | expr '^' expr
  | '(' expr ')'
  | '-' expr %prec UMINUS
  | NUMBER
  | IDENT
  ;
cases
  : caseinstance
  | caseinstance cases
  ;
caseinstance
  : CASE INSTANCE IDENT IS assignments localfields SOLUTION IS assignments localrepairrules END ';'
  ;
localfields
  : LOCAL FIELD DEFINITION IS fielddefs
  | %empty
  ;
assignments
  : assignment
  | assignment assignments
  ;
assignment
  : IDENT '=' IDENT ';'
  | IDENT '=' NUMBER ';'
  | IDENT '=' '-' NUMBER ';'
  | IDENT '=' STRING ';'
  | IDENT '=' listvalue ';'
  ;
listvalue
  : '[' listitems ']'
  | '[' ']'
  ;
listitems
  : listitem
  | listitem listitems
  ;
listitem
  : IDENT
  | NUMBER
  | '-' NUMBER
  | STRING
  | listvalue
  ;
%%
veltran::lexer* L;
veltran::state* S;
int yylex() {
  veltran::token t = L->next();
  if (t.code == veltran::tok::NUMBER) yylval.num = t.number;
  return t.code;
}
void badrange() { veltran::readingerror(*S, "Invalid number range", L->lineno()); }
void yyerror(const char*) { veltran::readingerror(*S, "syntax error", L->lineno()); }
