-- The free-text columns the program writes get bounds, so that no row (and no
-- listing of rows) can grow without limit. Model and language names are short.
alter table public.dictations
    add constraint dictations_language_length check (char_length(language) <= 35),
    add constraint dictations_model_length check (char_length(model) <= 200);
